// libFuzzer target for the error record, which carries the Orvanta's own
// output (any bytes) into the error page's address:
// - json_quote and percent_encode read back to their input, with nothing but
//   their own alphabets in what they write, and encoded_size is what the two
//   make of a text;
// - fit_log keeps within its budget, agrees with a reference built from the
//   description (the longest suffix of whole newest lines; before them the
//   longest end of a line after the mark, starting on a character), and
//   never makes valid UTF-8 invalid;
// - the fragment stays within its bound whenever the other texts leave room
//   (logs large enough to hit the bound are made by repeating the input's),
//   and reads back to the record with the fitted log, through the JSON
//   library too when the texts are UTF-8;
// - the same bytes as the Orvanta's standard error become a log of a few
//   bounded UTF-8 lines that the record carries readably.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target error_record_fuzz
//   mkdir -p build/fuzz/error-record-corpus
//   build/fuzz/tests/launcher/error_record_fuzz -max_total_time=300 -timeout=10 \
//       build/fuzz/error-record-corpus tests/launcher/fuzz/error_record
//
// A crash or a broken property leaves crash-<sha1> in the working directory;
// its input then becomes a case in error_record_test.cpp.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/base/utf8.h"
#include "platform/process/child.h"
#include "platform/process/line_reader.h"
#include "src/launcher/attempt.h"
#include "src/launcher/error_record.h"
#include "src/launcher/output_readers.h"

namespace {

using namespace vq::launcher;

[[noreturn]] void fail(const char* what, std::string_view text) {
  const int shown = static_cast<int>(std::min<std::size_t>(text.size(), 2000));
  std::fprintf(stderr, "property broken: %s: %.*s\n", what, shown, text.data());
  std::abort();
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The inverse of percent_encode; nothing for anything it would not write
// (lower-case hex, or an escape for a byte it writes as it is).
std::optional<std::string> percent_decode(std::string_view encoded) {
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (is_unreserved(encoded[i])) {
      bytes += encoded[i];
      continue;
    }
    if (encoded[i] != '%' || encoded.size() - i < 3) return std::nullopt;
    const char high = encoded[i + 1], low = encoded[i + 2];
    if (hex_value(high) < 0 || hex_value(low) < 0 || high > 'F' || low > 'F') return std::nullopt;
    const char byte = static_cast<char>(hex_value(high) << 4 | hex_value(low));
    if (is_unreserved(byte)) return std::nullopt;
    bytes += byte;
    i += 2;
  }
  return bytes;
}

// Reads one JSON string literal as json_quote writes it, from the front of
// text; moves text past it.
std::optional<std::string> read_quoted(std::string_view& text) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
        value += '"';
        break;
      case '\\':
        value += '\\';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        if (text.size() - i < 5 || text.substr(i + 1, 2) != "00") return std::nullopt;
        // Lower-case hex only.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'F') ? -1 : hex_value(c); };
        const int high = lower(text[i + 3]), low = lower(text[i + 4]);
        if (high < 0 || low < 0) return std::nullopt;
        const int byte = high << 4 | low;
        // Only what has no shorter escape and is below U+0020.
        if (byte >= 0x20 || byte == '\n' || byte == '\r' || byte == '\t') return std::nullopt;
        value += static_cast<char>(byte);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

bool skip(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// error_page_json read back by its grammar; nothing when it does not follow it.
std::optional<ErrorPageRecord> read_record(std::string_view json) {
  ErrorPageRecord record;
  std::optional<std::string> text;
  if (!skip(json, "{\"title\":") || !(text = read_quoted(json))) return std::nullopt;
  record.title = *text;
  if (!skip(json, ",\"body\":") || !(text = read_quoted(json))) return std::nullopt;
  record.body = *text;
  if (skip(json, ",\"link\":{\"label\":")) {
    ErrorLink link;
    if (!(text = read_quoted(json))) return std::nullopt;
    link.label = *text;
    if (!skip(json, ",\"url\":") || !(text = read_quoted(json)) || !skip(json, "}")) {
      return std::nullopt;
    }
    link.url = *text;
    record.link = link;
  }
  if (skip(json, ",\"log\":")) {
    if (!(text = read_quoted(json)) || text->empty()) return std::nullopt;
    record.log = *text;
  }
  if (json != "}") return std::nullopt;
  return record;
}

bool same(const ErrorPageRecord& a, const ErrorPageRecord& b) {
  const auto links = [](const std::optional<ErrorLink>& x, const std::optional<ErrorLink>& y) {
    return x.has_value() == y.has_value() && (!x || (x->label == y->label && x->url == y->url));
  };
  return a.title == b.title && a.body == b.body && links(a.link, b.link) && a.log == b.log;
}

// fit_log as its description says, found by trying every place.
std::string reference_fit(std::string_view log, std::size_t budget) {
  if (encoded_size(log) <= budget) return std::string(log);
  // Where the longest suffix of whole lines starts (an empty last line
  // counts), if any fits.
  std::optional<std::size_t> kept;
  std::size_t cost = 0;  // of log[at, end)
  for (std::size_t at = log.size(); at > 0 && cost <= budget; --at) {
    if (log[at - 1] == '\n') kept = at;
    cost += encoded_size(log.substr(at - 1, 1));
  }
  const std::size_t used = kept ? encoded_size(log.substr(*kept)) : 0;
  const std::size_t joint = kept ? encoded_size("\n") : 0;
  const std::string whole = kept ? std::string(log.substr(*kept)) : "";
  if (used + joint + encoded_size(kCutMark) >= budget) return whole;
  // The line before them: the longest end of it that fits and starts on a
  // character (or is empty).
  const std::size_t line_end = kept ? *kept - 1 : log.size();
  const std::size_t feed = line_end == 0 ? std::string_view::npos : log.rfind('\n', line_end - 1);
  const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
  const std::size_t room = budget - used - joint - encoded_size(kCutMark);
  std::size_t start = line_end;
  cost = 0;  // of log[at, line_end)
  for (std::size_t at = line_end; at > line_start;) {
    --at;
    cost += encoded_size(log.substr(at, 1));
    if (cost > room) break;
    if (!is_continuation(log[at])) start = at;
  }
  return std::string(kCutMark) + std::string(log.substr(start));
}

void check_fit(std::string_view log, std::size_t budget) {
  const std::string fitted = fit_log(log, budget);
  if (encoded_size(fitted) > budget) fail("fit_log goes over its budget", log);
  if (vq::utf8::is_valid(log) && !vq::utf8::is_valid(fitted)) {
    fail("fit_log broke a character", log);
  }
  if (fitted != reference_fit(log, budget)) fail("fit_log differs from the reference", log);
}

void check_codecs(std::string_view text) {
  const std::string quoted = json_quote(text);
  std::string_view rest = quoted;
  const std::optional<std::string> unquoted = read_quoted(rest);
  if (!unquoted || !rest.empty() || *unquoted != text) fail("json_quote does not read back", text);
  const std::string encoded = percent_encode(text);
  const std::optional<std::string> decoded = percent_decode(encoded);
  if (!decoded || *decoded != text) fail("percent_encode does not read back", text);
  if (encoded_size(text) != percent_encode(quoted).size() - percent_encode("\"\"").size()) {
    fail("encoded_size is not what quoting and encoding make", text);
  }
}

// Large records are checked against the bound only: reading them back would
// take most of the time, and small ones read back the same way.
enum class Size { Small, Large };

void check_fragment(const ErrorPageRecord& record, Size size) {
  static constexpr std::string_view kPrefix = "error=";
  const std::string fragment = error_page_fragment(record);
  ErrorPageRecord without_log = record;
  without_log.log.clear();
  // What the record takes without its log, and the log's key and quotes.
  const std::size_t others =
      error_page_fragment(without_log).size() + percent_encode(",\"log\":\"\"").size();
  if (others <= kMaxErrorFragmentBytes && fragment.size() > kMaxErrorFragmentBytes) {
    fail("the fragment goes over its bound", record.log);
  }
  if (!fragment.starts_with(kPrefix)) fail("the fragment does not start with error=", fragment);
  if (size == Size::Large) return;
  const std::optional<std::string> json =
      percent_decode(std::string_view(fragment).substr(kPrefix.size()));
  if (!json) fail("the fragment is not percent-encoded", fragment);
  const std::optional<ErrorPageRecord> back = read_record(*json);
  ErrorPageRecord expected = record;
  const std::size_t left = others < kMaxErrorFragmentBytes ? kMaxErrorFragmentBytes - others : 0;
  expected.log = fit_log(record.log, left);
  if (!back || !same(*back, expected)) fail("the fragment does not read back to the record", *json);

  const bool all_text = vq::utf8::is_valid(record.title) && vq::utf8::is_valid(record.body) &&
                        (!record.link || (vq::utf8::is_valid(record.link->label) &&
                                          vq::utf8::is_valid(record.link->url))) &&
                        vq::utf8::is_valid(expected.log);
  if (!all_text) return;
  const auto document = nlohmann::json::parse(*json, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) fail("the JSON library refuses the record", *json);
  const bool agrees =
      document.at("title") == record.title && document.at("body") == record.body &&
      document.contains("link") == record.link.has_value() &&
      (!record.link || (document.at("link").at("label") == record.link->label &&
                        document.at("link").at("url") == record.link->url)) &&
      (expected.log.empty() ? !document.contains("log") : document.at("log") == expected.log);
  if (!agrees) fail("the JSON library reads another record", *json);
}

// The Orvanta's standard error, any bytes, through the line reader and the
// tail into a failed attempt's log: few lines, each UTF-8 of a bounded size,
// and a record that the JSON library reads back.
void check_standard_error(std::string_view bytes) {
  int fds[2];
  // Written whole before it is read: only what the pipe holds at once.
  if (bytes.size() > 32 * 1024 || ::pipe2(fds, O_CLOEXEC) != 0) return;
  vq::UniqueFd read_end(fds[0]);
  {
    const vq::UniqueFd write_end(fds[1]);
    const ssize_t written = ::write(write_end.get(), bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) fail("cannot fill the pipe", bytes);
  }
  const auto tail = std::make_shared<StderrTail>();
  collect_stderr_tail(std::move(read_end), tail);
  const std::vector<std::string> lines = tail->lines();
  if (lines.size() > StderrTail::kMaxLines) fail("the tail holds too many lines", bytes);
  // At the worst every byte kept becomes U+FFFD (three bytes), then the mark.
  const std::size_t longest = 3 * vq::process::LineReader::kMaxLineBytes + kCutMark.size();
  for (const std::string& line : lines) {
    if (!vq::utf8::is_valid(line)) fail("a tail line is not UTF-8", bytes);
    if (line.find('\n') != std::string::npos) fail("a tail line holds a line feed", bytes);
    if (line.size() > longest) fail("a tail line is too long", bytes);
  }
  const BackgroundFlag flag;
  const AttemptOutcome failed =
      judge_exit(LinkSeen::No, vq::process::WaitStatus(1 << 8), flag, *tail);
  check_fragment({"Quillmoor could not start", "The Orvanta exited (exit status: 1).", std::nullopt,
                  failed.log_text},
                 Size::Small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto budget = input.ConsumeIntegralInRange<std::size_t>(0, 600);
  const bool large = input.ConsumeIntegralInRange<int>(0, 15) == 15;  // 0 once the input runs out
  ErrorPageRecord record;
  record.title = input.ConsumeRandomLengthString(200);
  record.body = input.ConsumeRandomLengthString(200);
  if (input.ConsumeBool()) {
    record.link =
        ErrorLink{input.ConsumeRandomLengthString(100), input.ConsumeRandomLengthString(200)};
  }
  record.log = input.ConsumeRemainingBytesAsString();

  for (const std::string* text : {&record.title, &record.body, &record.log}) check_codecs(*text);
  check_fit(record.log, budget);
  check_fit(record.log, encoded_size(record.log) / 2);
  check_standard_error(record.log);

  if (large && !record.log.empty()) {
    // Enough copies to pass the bound on the fragment; joined as they are
    // (the input decides how many lines that makes).
    const std::size_t copies = kMaxErrorFragmentBytes / encoded_size(record.log) + 2;
    std::string log;
    log.reserve(copies * record.log.size());
    for (std::size_t i = 0; i < copies; ++i) log.append(record.log);
    record.log = std::move(log);
  }
  check_fragment(record, large ? Size::Large : Size::Small);
  return 0;
}
