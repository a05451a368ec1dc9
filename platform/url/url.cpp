// The basic URL parser (no state override, UTF-8 only) and the URL
// serializer, step for step after the URL Standard's state machine. The
// parser works on bytes: every delimiter is ASCII and every non-ASCII code
// point is percent-encoded byte for byte, so the result equals that of a
// code-point walk.

#include "platform/url/url.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "platform/base/utf8.h"
#include "platform/url/encoding.h"
#include "platform/url/host.h"

namespace vq::url {

using detail::append_encoded;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_hex_digit;

namespace {

// Marks a position outside the prepared input; at() returns it for pointer -1 as well as for
// pointer == size.
constexpr int kEof = -1;

// Only these five schemes have a default port. For any other scheme, the comparison in the port
// state never matches, so the port is kept.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Folds ASCII case byte by byte; non-ASCII bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (detail::ascii_lower(a[i]) != detail::ascii_lower(b[i])) return false;
  }
  return true;
}

// Matches "." or its encoded form in either case, "%2e" or "%2E".
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

// Any mix of "." and "%2e" in the two positions counts, so ".%2E" is a double dot.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// "C:" and "c|" both qualify. The path state rewrites the '|' form to ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The drive letter must be followed by the end of the text or by '/', '\\', '?' or '#'. So "C:/x"
// starts with one and "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_c0_control_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

// The input as the state machine reads it: ill-formed UTF-8 replaced (the
// standard's input is a string of scalar values), leading and trailing C0
// control or space stripped, ASCII tab and newline removed.
std::string prepare_input(std::string_view raw) {
  std::string lossy;
  // Replacement runs first, so the stripping below sees only whole sequences. lossy owns the
  // replaced text that raw then views.
  if (!utf8::is_valid(raw)) {
    lossy = utf8::to_text_lossy(raw);
    raw = lossy;
  }
  while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char ch : raw) {
    if (ch != '\t' && ch != '\n' && ch != '\r') input.push_back(ch);
  }
  return input;
}

}  // namespace

namespace detail {

// The URL record of the standard, as the parser fills it in.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  // nullopt means no authority at all, and write() then emits no "//".
  std::optional<std::string> host;  // serialised; "" is the empty host
  std::optional<uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // the path when opaque_path
  std::vector<std::string> path;  // the path otherwise
  // nullopt and the empty string are kept apart: "?" alone gives an empty query, which still
  // writes a '?'.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const { return is_special_scheme(scheme); }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }

  // Shortens the path: drops its last segment, except a lone normalised
  // Windows drive letter of a file URL.
  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }
};

}  // namespace detail

using detail::Record;

// Groups the three steps that parse() chains: record_of turns a base Url back into a Record, run
// walks the state machine, and write serializes a Record into a Url together with its component
// offsets.
class Parser {
 public:
  static std::optional<Record> run(std::string_view raw, const Record* base);
  static Record record_of(const Url& url);
  static std::optional<Url> write(const Record& record);
};

namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

std::optional<Record> Parser::run(std::string_view raw, const Record* base) {
  const std::string input = prepare_input(raw);
  const ptrdiff_t size = static_cast<ptrdiff_t>(input.size());
  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  // buffer collects the text of the current component across iterations. The three flags carry
  // authority and host context from one code point to the next.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  ptrdiff_t pointer = 0;

  // Every index out of range reads as EOF, so states that step back to -1 or read past the end
  // need no bounds checks of their own.
  const auto at = [&](ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<size_t>(i)]) : kEof;
  };
  // The text after the current code point.
  const auto remaining = [&]() -> std::string_view {
    const ptrdiff_t from = pointer + 1;
    if (from >= size) return {};
    return std::string_view(input).substr(static_cast<size_t>(from));
  };
  const auto rest_from_pointer = [&]() -> std::string_view {
    if (pointer >= size) return {};
    return std::string_view(input).substr(static_cast<size_t>(pointer));
  };
  const auto copy_authority_from_base = [&]() {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };
  const auto set_path_from_base = [&]() {
    url.opaque_path = base->opaque_path;
    url.opaque = base->opaque;
    url.path = base->path;
  };

  // The loop visits pointer == size once more to feed EOF to the current state, and stops after
  // that. A state that decrements the pointer at that point makes the next state see EOF again.
  for (;; ++pointer) {
    const int c = at(pointer);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // Stepping back by one makes the next state read the same code point, because the loop
          // increments the pointer.
          --pointer;
        }
        break;

      case State::kScheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.is_special() && base != nullptr && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            ++pointer;
          } else {
            // With no slash after the colon the path is opaque, as in "mailto:x".
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // Not a scheme after all: "abc" ends without a colon, and "a b:" hits a space. The
          // buffer is dropped and the input is reread from the start as a relative reference.
          pointer = -1;  // start over from the first code point
        }
        break;

      case State::kNoScheme:
        // Without a base, or against a base with an opaque path, only a lone fragment such as "#x"
        // can be resolved.
        if (base == nullptr || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          set_path_from_base();
          url.query = base->query;
          url.fragment = std::string();
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --pointer;
        } else {
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        // Reached only with a base whose scheme is not "file", which supplies the scheme.
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::kRelativeSlash;
        } else if (url.is_special() && c == '\\') {
          state = State::kRelativeSlash;
        } else {
          // The base's authority, path and query are copied first, then trimmed by the branch
          // taken. "?q" keeps the path, "#f" keeps the path and query, and other text drops the
          // query and the last segment.
          copy_authority_from_base();
          set_path_from_base();
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            url.shorten_path();
            state = State::kPath;
            --pointer;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's authority but starts a new path from the root.
          copy_authority_from_base();
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          // Missing slashes are tolerated for special URLs: "http:host" still reaches the
          // authority state.
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char code_unit : buffer) {
            // Only the first ':' separates username from password; later colons go into the
            // password encoded.
            if (code_unit == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(code_unit), EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        // inside_brackets stops the colons of an IPv6 literal from being read as the port
        // separator.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          std::optional<detail::Host> host =
              detail::parse_host(buffer, url.is_special() ? detail::HostParseMode::kSpecial
                                                          : detail::HostParseMode::kOpaque);
          if (!host) return std::nullopt;
          url.host = std::move(host->serialized);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          // The delimiter is left for the path-start state to read again.
          --pointer;
          if (url.is_special() && buffer.empty()) return std::nullopt;
          std::optional<detail::Host> host =
              detail::parse_host(buffer, url.is_special() ? detail::HostParseMode::kSpecial
                                                          : detail::HostParseMode::kOpaque);
          if (!host) return std::nullopt;
          url.host = std::move(host->serialized);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (detail::is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              // Checked after each digit, so a long digit run fails as soon as it passes 65535,
              // before the uint32_t can overflow.
              if (port > std::numeric_limits<uint16_t>::max()) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url.scheme = "file";
        // Every file URL gets a host, the empty one unless it is replaced later.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          // Input with no leading slash resolves against a file base's host, path and query.
          url.host = base->host;
          set_path_from_base();
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // Kept in the buffer: the path state takes it as the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::kPathStart;
          } else {
            std::optional<detail::Host> host =
                detail::parse_host(buffer, detail::HostParseMode::kSpecial);
            if (!host) return std::nullopt;
            url.host =
                host->serialized == "localhost" ? std::string() : std::move(host->serialized);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (url.is_special()) {
          state = State::kPath;
          // For special URLs a leading '/' or '\\' is consumed, and any other code point is reread
          // as the first byte of the path.
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          // For other URLs only '/' is consumed. At EOF nothing changes and the path stays empty.
          if (c != '/') --pointer;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          // ".." drops the previous segment. When it ends the path, an empty segment is added so a
          // trailing slash remains: "/a/b/.." becomes "/a/".
          if (is_double_dot_segment(buffer)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            // "." is dropped the same way, so "/a/./b" is "/a/b" and "/a/." is "/a/".
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::kQuery;
          }
          if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          // '%' and '.' pass through unencoded, so the dot-segment checks above compare text as
          // written, including "%2e".
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space stays literal except just before '?' or '#', where it becomes "%20": "data:a b
          // ?x" has opaque path "a b%20".
          const std::string_view rest = remaining();
          if (rest.starts_with('?') || rest.starts_with('#')) {
            url.opaque += "%20";
          } else {
            url.opaque.push_back(' ');
          }
        } else if (c != kEof) {
          // Non-ASCII and control bytes become %XX; '%' and other printable ASCII pass through.
          append_encoded(url.opaque, static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          append_encoded(*url.query, buffer,
                         url.is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // A second '#' is not encoded: "a#b#c" has fragment "b#c".
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        }
        break;
    }
    if (pointer >= size) break;
  }
  return url;
}

// Recovers the record of a parsed URL, for use as a base.
Record Parser::record_of(const Url& url) {
  Record record;
  const std::string_view href = url.href_;
  // Username and password come back still encoded, as they were stored.
  record.scheme = std::string(url.scheme());
  record.username = url.username();
  record.password = url.password();
  if (url.has_host_) {
    // The host is taken in its serialized form and is not parsed again.
    record.host = std::string(href.substr(url.host_start_, url.host_end_ - url.host_start_));
  }
  record.port = url.port_;
  const std::string_view path =
      href.substr(url.pathname_start_, url.pathname_end_ - url.pathname_start_);
  if (url.has_opaque_path_) {
    record.opaque_path = true;
    record.opaque = std::string(path);
  } else if (!path.empty()) {
    // A list path is written as "/" and each segment; segments hold no "/".
    size_t start = 1;
    // Starting at 1 skips the leading '/'. A pathname of "/" gives one empty segment.
    for (;;) {
      const size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) {
        record.path.emplace_back(path.substr(start));
        break;
      }
      record.path.emplace_back(path.substr(start, slash - start));
      start = slash + 1;
    }
  }
  // search_start_ points at '?' and hash_start_ at '#', so the +1 skips each delimiter; the query
  // ends where the fragment begins.
  if (url.search_start_) {
    const size_t start = *url.search_start_ + 1;
    const size_t end = url.hash_start_ ? *url.hash_start_ : href.size();
    record.query = std::string(href.substr(start, end - start));
  }
  if (url.hash_start_) record.fragment = std::string(href.substr(*url.hash_start_ + 1));
  return record;
}

// The URL serializer; also notes where each component lies.
std::optional<Url> Parser::write(const Record& record) {
  Url url;
  std::string& out = url.href_;
  out = record.scheme;
  // scheme_end_ is the index of the ':' appended next; protocol() and the credential offsets count
  // from it.
  url.scheme_end_ = static_cast<uint32_t>(out.size());
  out.push_back(':');
  if (record.host) {
    url.has_host_ = true;
    out += "//";
    if (record.includes_credentials()) {
      out += record.username;
      url.username_end_ = static_cast<uint32_t>(out.size());
      if (!record.password.empty()) {
        out.push_back(':');
        out += record.password;
      }
      out.push_back('@');
    } else {
      // Without credentials username_end_ equals host_start_, and has_credentials() then reports
      // none.
      url.username_end_ = static_cast<uint32_t>(out.size());
    }
    url.host_start_ = static_cast<uint32_t>(out.size());
    out += *record.host;
    url.host_end_ = static_cast<uint32_t>(out.size());
    url.port_ = record.port;
    if (record.port) {
      out.push_back(':');
      out += std::to_string(*record.port);
    }
  } else {
    // With no host, all authority offsets point just after the ':', so those ranges are empty.
    url.username_end_ = url.host_start_ = url.host_end_ = static_cast<uint32_t>(out.size());
  }
  if (!record.host && !record.opaque_path && record.path.size() > 1 && record.path[0].empty()) {
    out += "/.";
  }
  url.pathname_start_ = static_cast<uint32_t>(out.size());
  if (record.opaque_path) {
    url.has_opaque_path_ = true;
    out += record.opaque;
  } else {
    for (const std::string& segment : record.path) {
      out.push_back('/');
      out += segment;
    }
  }
  url.pathname_end_ = static_cast<uint32_t>(out.size());
  if (record.query) {
    url.search_start_ = static_cast<uint32_t>(out.size());
    out.push_back('?');
    out += *record.query;
  }
  if (record.fragment) {
    url.hash_start_ = static_cast<uint32_t>(out.size());
    out.push_back('#');
    out += *record.fragment;
  }
  // Offsets are stored as uint32_t, so an href longer than that range fails.
  if (out.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return url;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  std::optional<Record> base_record;
  // The base is turned back into a Record on each call, and that Record lives only for this call.
  if (base != nullptr) base_record = Parser::record_of(*base);
  std::optional<Record> record = Parser::run(input, base_record ? &*base_record : nullptr);
  if (!record) return std::nullopt;
  return Parser::write(*record);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

bool Url::has_credentials() const { return has_host_ && host_start_ > scheme_end_ + 3; }

std::string Url::username() const {
  if (!has_credentials()) return {};
  // The username runs from just after "://" up to username_end_.
  return href_.substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string Url::password() const {
  // username_end_ + 1 equals host_start_ when the '@' follows the username directly, which means
  // there is no password.
  if (!has_credentials() || username_end_ + 1 >= host_start_) return {};
  // The password lies between the ':' at username_end_ and the '@' just before host_start_.
  return href_.substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

bool Url::has_host() const { return has_host_; }

std::string Url::hostname() const {
  if (!has_host_) return {};
  return href_.substr(host_start_, host_end_ - host_start_);
}

std::string Url::host() const {
  if (!has_host_) return {};
  std::string text = hostname();
  if (port_) text += ":" + std::to_string(*port_);
  return text;
}

std::optional<uint16_t> Url::port_number() const { return port_; }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  return href_.substr(pathname_start_, pathname_end_ - pathname_start_);
}

std::string Url::search() const {
  if (!search_start_) return {};
  const size_t end = hash_start_ ? *hash_start_ : href_.size();
  // A query that is only "?" reports "", like an absent one.
  if (end - *search_start_ <= 1) return {};
  return href_.substr(*search_start_, end - *search_start_);
}

std::string Url::hash() const {
  // Likewise, a lone "#" reports "".
  if (!hash_start_ || href_.size() - *hash_start_ <= 1) return {};
  return href_.substr(*hash_start_);
}

std::string Url::origin() const {
  const std::string_view scheme_name = scheme();
  if (scheme_name == "http" || scheme_name == "https" || scheme_name == "ws" ||
      scheme_name == "wss" || scheme_name == "ftp") {
    // For these schemes the origin is the scheme, "://" and host(), which includes any non-default
    // port.
    return std::string(scheme_name) + "://" + host();
  }
  if (scheme_name == "blob") {
    // A blob URL's path is parsed on its own, without a base. Only an http or https inner URL
    // lends its origin.
    const std::optional<Url> inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
  }
  // file: and every other scheme have an opaque origin.
  return "null";
}

Url Url::with_fragment(std::string_view fragment) const {
  Url copy = *this;
  // Any old fragment is cut off first. Only the tail of href changes, so the earlier offsets stay
  // valid.
  if (copy.hash_start_) {
    copy.href_.resize(*copy.hash_start_);
  }
  copy.hash_start_ = static_cast<uint32_t>(copy.href_.size());
  copy.href_.push_back('#');
  std::string lossy;
  if (!utf8::is_valid(fragment)) {
    lossy = utf8::to_text_lossy(fragment);
    fragment = lossy;
  }
  // A '#' inside the new fragment stays unencoded, as in the parser's fragment state.
  append_encoded(copy.href_, fragment, EncodeSet::kFragment);
  return copy;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Only '%' followed by two hex digits is decoded; anything else stays, so "%41%zz%4" becomes
    // "A%zz%4".
    if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace vq::url
