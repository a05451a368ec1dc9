/*
 * Turns a request path of the application asset scheme into a response: the path is decoded, tried
 * against a fixed list of fallback keys, and the first key the provider returns bytes for is
 * served with a content type chosen by its extension. For ".html" keys, each nonce placeholder in
 * the page is replaced by a fresh random number. The configured policy text is split into
 * directives, given 'self', those nonces and the page's hashes, and joined back into the
 * Content-Security-Policy header. Nothing keeps state; the random source is passed in, and its
 * failure is the only error.
 */
#include "platform/shell/core/asset_request.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/shell/csp_placeholders.h"

namespace vq::shell::detail {
namespace {

// Adds a leading slash unless one is there: "index.html" becomes "/index.html", "/a" stays.
std::string as_key(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "/" + std::string(path);
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The loop runs while start <= size so the piece after the last ';' is read. A trailing ';' or
// empty text yields an empty piece, which is dropped. "default-src 'self';  img-src *" gives two
// directives, the first word of each piece being its name.
std::vector<Directive> split_policy(std::string_view text) {
  std::vector<Directive> directives;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    std::vector<std::string> words;
    size_t i = 0;
    while (i < piece.size()) {
      while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
      size_t word_start = i;
      while (i < piece.size() && !std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
      if (i > word_start) words.emplace_back(piece.substr(word_start, i - word_start));
    }
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      d.sources.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  return directives;
}

// Replaces each occurrence of `placeholder` by its own fresh nonce; returns
// the nonces in page order.
Result<std::vector<uint64_t>> replace_placeholders(std::vector<uint8_t>& page,
                                                   std::string_view placeholder,
                                                   const RandomSource& random) {
  std::vector<uint64_t> nonces;
  std::vector<uint8_t> out;
  const auto* begin = page.data();
  const size_t size = page.size();
  size_t pos = 0;
  size_t copied = 0;
  // The scan moves one byte at a time, and past the whole placeholder after a match, so
  // overlapping occurrences count once.
  while (pos + placeholder.size() <= size) {
    if (std::memcmp(begin + pos, placeholder.data(), placeholder.size()) != 0) {
      ++pos;
      continue;
    }
    std::optional<uint64_t> nonce = random();
    // The page has not been touched yet, since the output is built in a separate buffer.
    if (!nonce) return Error{std::string(kRandomFailure)};
    nonces.push_back(*nonce);
    out.insert(out.end(), begin + copied, begin + pos);
    // Decimal text, the same digits that add_sources writes into the 'nonce-…' source.
    const std::string digits = std::to_string(*nonce);
    out.insert(out.end(), digits.begin(), digits.end());
    pos += placeholder.size();
    copied = pos;
  }
  // With no occurrence the page is left as it was and no copy is made.
  if (nonces.empty()) return nonces;
  out.insert(out.end(), begin + copied, begin + size);
  page = std::move(out);
  return nonces;
}

void add_sources(std::vector<Directive>& directives, const std::string& name,
                 const std::vector<uint64_t>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add, the directive is neither created nor given 'self'.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  // A missing directive is appended at the end of the policy.
  if (it == directives.end()) {
    directives.push_back(Directive{name, {}});
    it = directives.end() - 1;
  }
  auto& sources = it->sources;
  // The sources end up in this order: the existing ones, 'self' once, the nonces, then the hashes.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (uint64_t nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (const auto& hash : hashes) sources.push_back(hash);
}

bool additions_barred(const SecurityPolicy& policy, std::string_view directive) {
  // An exact match of the directive name, so "script-src-elem" does not bar "script-src".
  return std::find(policy.no_additions_to.begin(), policy.no_additions_to.end(), directive) !=
         policy.no_additions_to.end();
}

}  // namespace

std::optional<uint64_t> system_random_u64() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop adds up partial reads; EINTR is
  // retried, and any other failure gives none.
  while (got < sizeof value) {
    ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"}, {".wasm", "application/wasm"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".txt", "text/plain"},        {".xml", "application/xml"},
  };
  // Only the last path segment's extension counts: "/a.b/file" has none. It is lowercased first,
  // so "/Logo.PNG" gives "image/png"; anything unknown gives "application/octet-stream".
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

Result<PagePolicy> apply_page_policy(const SecurityPolicy& policy,
                                     const std::vector<CspSourceHash>& hashes,
                                     std::vector<uint8_t> page, const RandomSource& random) {
  std::vector<Directive> directives = split_policy(policy.content_security_policy);

  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
  for (const auto& hash : hashes) {
    (hash.kind == CspSourceHash::Kind::Script ? script_hashes : style_hashes)
        .push_back(hash.source);
  }

  // Placeholders are replaced even for a barred directive; its nonces are then simply not listed
  // in the header.
  auto script_nonces = replace_placeholders(page, kScriptNoncePlaceholder, random);
  if (!script_nonces) return script_nonces.take_error();
  auto style_nonces = replace_placeholders(page, kStyleNoncePlaceholder, random);
  if (!style_nonces) return style_nonces.take_error();

  if (!additions_barred(policy, "script-src")) {
    add_sources(directives, "script-src", *script_nonces, script_hashes);
  }
  if (!additions_barred(policy, "style-src")) {
    add_sources(directives, "style-src", *style_nonces, style_hashes);
  }

  // Joined as "name src src; name2 src", and a directive without sources is written as its bare
  // name.
  std::string header;
  for (const auto& d : directives) {
    if (!header.empty()) header += "; ";
    header += d.name;
    for (const auto& source : d.sources) {
      header += ' ';
      header += source;
    }
  }
  return PagePolicy{std::move(header), std::move(page)};
}

Result<AssetResponse> serve_asset(const AssetProvider& assets, const SecurityPolicy& policy,
                                  std::string_view request_path, const RandomSource& random) {
  std::string_view raw = request_path;
  // Only one trailing slash is dropped, and before decoding; the leading slash is removed after
  // decoding.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". The last
  // fallback answers any unknown path with the index page while it exists.
  const std::string candidates[] = {as_key(path), as_key(path + ".html"),
                                    as_key(path + "/index.html"), as_key("index.html")};
  for (const auto& key : candidates) {
    std::optional<std::vector<uint8_t>> bytes = assets.fetch_asset(key);
    if (!bytes) continue;

    AssetResponse response;
    response.status = 200;
    response.content_type = std::string(content_type_for(key));
    // The resolved key decides, so a fallback to "/index.html" gets that page's hashes and policy.
    if (key.ends_with(".html")) {
      auto page = apply_page_policy(policy, assets.page_csp_hashes(key), std::move(*bytes), random);
      if (!page) return page.take_error();
      response.body = std::move(page->body);
      response.headers.emplace_back("Content-Security-Policy", std::move(page->header_value));
    } else {
      response.body = std::move(*bytes);
    }
    // Appended after the policy header on every found asset, never on the 404.
    for (const auto& [name, value] : policy.extra_response_headers) {
      response.headers.emplace_back(name, value);
    }
    return response;
  }
  // The not-found response has no content type, no body and no headers.
  AssetResponse not_found;
  not_found.status = 404;
  return not_found;
}

}  // namespace vq::shell::detail
