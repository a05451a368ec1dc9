/*
 * Parses and prints semantic versions. Parsing splits off build metadata at the first "+" and then
 * the pre-release at the first "-". It reads exactly three numeric parts and checks each piece
 * with the helpers below. A refusal becomes one Error whose message quotes the whole text and one
 * reason. Formatting joins the fields back, omitting empty pre-release and build parts.
 */
#include "config/semver.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace vq::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty string, so callers test emptiness before this.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// For "1.2" this gives: invalid semantic version "1.2": expected major.minor.patch.
Error invalid(std::string_view text, std::string_view why) {
  std::string message = "invalid semantic version \"";
  message.append(text);
  message.append("\": ");
  message.append(why);
  return Error{std::move(message)};
}

// One of major, minor, patch: "0" or digits without a leading zero, at most
// 2^64-1. The reason for a refusal is written to `why`.
std::optional<uint64_t> parse_core_number(std::string_view part, std::string& why,
                                          std::string_view name) {
  // Must come before all_digits, which accepts "".
  if (part.empty()) {
    why = std::string(name) + " version is empty";
    return std::nullopt;
  }
  if (!all_digits(part)) {
    why = std::string(name) + " version is not a number";
    return std::nullopt;
  }
  // "0" passes, "007" is refused.
  if (part.size() > 1 && part[0] == '0') {
    why = std::string(name) + " version has a leading zero";
    return std::nullopt;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : part) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (kMax - digit) / 10. Take value
    // 1844674407370955161: digit 5 passes and yields kMax itself, while digit 6 gives a limit of
    // 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) {
      why = std::string(name) + " version is above 18446744073709551615";
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

enum class IdentifierRules { PreRelease, BuildMetadata };

// Dot-separated identifiers; a pre-release's numeric identifiers may not
// start with a zero, build metadata's may.
bool valid_identifiers(std::string_view list, IdentifierRules rules, std::string& why) {
  const std::string_view what =
      rules == IdentifierRules::PreRelease ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    const size_t dot = list.find('.', start);
    // With no further dot, the identifier runs to the end of the list.
    const std::string_view id =
        list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This catches "alpha..1", a leading or trailing dot, and a bare "1.0.0-" or "1.0.0+".
    if (id.empty()) {
      why = std::string(what) + " has an empty identifier";
      return false;
    }
    for (char c : id) {
      if (!is_identifier_char(c)) {
        why = std::string(what) + " has a character outside [0-9A-Za-z-]";
        return false;
      }
    }
    // "01" is refused in a pre-release, but "0a" passes because it is not all digits. The build
    // metadata "001" also passes.
    if (rules == IdentifierRules::PreRelease && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      why = "numeric pre-release identifier has a leading zero";
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<shell::SemanticVersion> parse_semantic_version(std::string_view text) {
  // Build metadata starts at the first "+"; the pre-release at the first "-"
  // before it (hyphens are allowed inside both).
  std::string_view rest = text;
  std::optional<std::string_view> build;
  // For "1.0.0-rc+build-5", build is "build-5" and pre is "rc". "1.0.0+a-b" has no pre-release,
  // because its hyphen lies inside the build part.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  }
  std::optional<std::string_view> pre;
  if (const size_t minus = rest.find('-'); minus != std::string_view::npos) {
    pre = rest.substr(minus + 1);
    rest = rest.substr(0, minus);
  }

  std::string_view parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.', start);
    if (i < 2 && dot == std::string_view::npos) {
      return invalid(text, "expected major.minor.patch");
    }
    if (i == 2 && dot != std::string_view::npos) {
      return invalid(text, "more than three numeric parts");
    }
    parts[i] = rest.substr(start, i == 2 ? std::string_view::npos : dot - start);
    start = dot + 1;
  }

  // Each refusing helper overwrites why, and only the first refusal is reported.
  std::string why;
  shell::SemanticVersion version;
  const std::string_view names[3] = {"major", "minor", "patch"};
  uint64_t* fields[3] = {&version.major, &version.minor, &version.patch};
  // Parts are checked major first, so "01.x.3" reports the major part.
  for (int i = 0; i < 3; ++i) {
    const std::optional<uint64_t> n = parse_core_number(parts[i], why, names[i]);
    if (!n) return invalid(text, why);
    *fields[i] = *n;
  }
  if (pre) {
    if (!valid_identifiers(*pre, IdentifierRules::PreRelease, why)) return invalid(text, why);
    version.pre_release = std::string(*pre);
  }
  if (build) {
    if (!valid_identifiers(*build, IdentifierRules::BuildMetadata, why)) {
      return invalid(text, why);
    }
    version.build_metadata = std::string(*build);
  }
  return version;
}

// For 1, 2, 3 with pre-release "rc.1" and no build this gives "1.2.3-rc.1". Output for any parsed
// version matches its input text.
std::string format_semantic_version(const shell::SemanticVersion& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.pre_release.empty()) out += "-" + version.pre_release;
  if (!version.build_metadata.empty()) out += "+" + version.build_metadata;
  return out;
}

}  // namespace vq::config
