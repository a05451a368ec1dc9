// libFuzzer target for the version parser, which reads versions written by
// others (a bundle's configuration, a Node.js release):
// - any text is accepted exactly when a reference parser that follows the
//   Semantic Versioning grammar production by production accepts it, with
//   the same parts, and an accepted text is written back unchanged;
// - a version made of the input is written and read back to itself exactly
//   when its pre-release and build metadata are valid (or empty).
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target semver_fuzz
//   mkdir -p build/fuzz/semver-corpus
//   build/fuzz/tests/config/semver_fuzz -max_total_time=300 -timeout=10 \
//       build/fuzz/semver-corpus tests/config/fuzz/semver
//
// A crash or a broken property leaves crash-<sha1> in the working directory;
// its input then becomes a case in semver_test.cpp.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "config/semver.h"

namespace {

using vq::shell::SemanticVersion;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "property broken: %s: %.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// Reads the grammar's productions from the front of the text.
class Grammar {
 public:
  explicit Grammar(std::string_view text) : rest_(text) {}

  // <valid semver> ::= <version core> ["-" <pre-release>] ["+" <build>]
  std::optional<SemanticVersion> valid_semver() {
    SemanticVersion version;
    if (!numeric(&version.major) || !take('.') || !numeric(&version.minor) || !take('.') ||
        !numeric(&version.patch)) {
      return std::nullopt;
    }
    if (take('-') && !identifiers(Leading::NoZeros, &version.pre_release)) return std::nullopt;
    if (take('+') && !identifiers(Leading::ZerosAllowed, &version.build_metadata)) {
      return std::nullopt;
    }
    if (!rest_.empty()) return std::nullopt;
    return version;
  }

  enum class Leading { NoZeros, ZerosAllowed };

  // Dot-separated identifiers of [0-9A-Za-z-]; with NoZeros, one of digits
  // only is "0" or starts with 1-9.
  bool identifiers(Leading leading, std::string* out) {
    const std::string_view start = rest_;
    do {
      std::size_t length = 0;
      bool digits_only = true;
      while (length < rest_.size() && is_identifier_char(rest_[length])) {
        digits_only = digits_only && is_digit(rest_[length]);
        ++length;
      }
      if (length == 0) return false;
      if (leading == Leading::NoZeros && digits_only && length > 1 && rest_[0] == '0') return false;
      rest_.remove_prefix(length);
    } while (take('.'));
    *out = std::string(start.substr(0, start.size() - rest_.size()));
    return true;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  }

  bool take(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // <numeric identifier> ::= "0" | <positive digit> <digits>, at most 2^64-1.
  bool numeric(uint64_t* out) {
    std::size_t length = 0;
    unsigned __int128 value = 0;
    while (length < rest_.size() && is_digit(rest_[length])) {
      value = value * 10 + static_cast<unsigned>(rest_[length] - '0');
      if (value > std::numeric_limits<uint64_t>::max()) return false;
      ++length;
    }
    if (length == 0 || (length > 1 && rest_[0] == '0')) return false;
    rest_.remove_prefix(length);
    *out = static_cast<uint64_t>(value);
    return true;
  }

  std::string_view rest_;
};

// Empty, or a whole list of identifiers.
bool valid_list(const std::string& list, Grammar::Leading leading) {
  if (list.empty()) return true;
  Grammar grammar(list);
  std::string ignored;
  return grammar.identifiers(leading, &ignored) && grammar.at_end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto parsed = vq::config::parse_semantic_version(text);
  const std::optional<SemanticVersion> expected = Grammar(text).valid_semver();
  if (parsed.ok() != expected.has_value()) fail("accepted or refused against the grammar", text);
  if (parsed.ok()) {
    if (!(*parsed == *expected)) fail("parts differ from the grammar's", text);
    if (vq::config::format_semantic_version(*parsed) != text) {
      fail("not written back unchanged", text);
    }
  }

  FuzzedDataProvider input(data, size);
  SemanticVersion made;
  made.major = input.ConsumeIntegral<uint64_t>();
  made.minor = input.ConsumeIntegral<uint64_t>();
  made.patch = input.ConsumeIntegral<uint64_t>();
  made.pre_release = input.ConsumeRandomLengthString(64);
  made.build_metadata = input.ConsumeRemainingBytesAsString();
  const std::string written = vq::config::format_semantic_version(made);
  const auto back = vq::config::parse_semantic_version(written);
  const bool valid = valid_list(made.pre_release, Grammar::Leading::NoZeros) &&
                     valid_list(made.build_metadata, Grammar::Leading::ZerosAllowed);
  if (valid && (!back.ok() || !(*back == made))) {
    fail("a valid version does not read back", written);
  }
  if (!valid && back.ok() && *back == made) fail("an invalid version reads back", written);
  return 0;
}
