/*
 * Checks parse_semantic_version against Semantic Versioning texts. Each valid case must parse to
 * the expected parts and format back to the identical text. Each invalid case must fail with a
 * message containing "invalid semantic version".
 */
#include "config/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::config {
namespace {

struct ValidCase {
  const char* text;
  shell::SemanticVersion expected;
};

TEST(SemanticVersion, ParsesValidVersionsAndFormatsThemBack) {
  // The cases cover pre-release and build metadata with hyphens, and leading zeros where they are
  // allowed. The last case uses 18446744073709551615, the uint64 maximum, for all three numbers.
  const ValidCase cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x.7.z.92", {1, 0, 0, "x.7.z.92", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0-0a.01a", {1, 0, 0, "0a.01a", ""}},  // leading zero allowed when not numeric
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0+001.0007", {1, 0, 0, "", "001.0007"}},  // build metadata may have leading zeros
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0-rc.1+build-1", {1, 0, 0, "rc.1", "build-1"}},
      {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", {1, 2, 3, "---RC-SNAPSHOT.12.9.1--.12", "788"}},
      {"18446744073709551615.18446744073709551615.18446744073709551615",
       {18446744073709551615ull, 18446744073709551615ull, 18446744073709551615ull, "", ""}},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<shell::SemanticVersion> parsed = parse_semantic_version(c.text);
    // On failure the parser's message is printed, and the ASSERT stops before *parsed would be
    // read.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected);
    // Formatting must reproduce the exact text, so no part may be normalised away.
    EXPECT_EQ(format_semantic_version(*parsed), c.text);
  }
}

TEST(SemanticVersion, RefusesInvalidVersions) {
  // The refusals cover missing or extra parts, surrounding text, and leading zeros in numeric
  // parts and numeric pre-release identifiers. They also cover empty or misplaced identifiers,
  // characters outside [0-9A-Za-z-], and numbers of 2^64 or more.
  const char* const cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "1..3",
      ".1.2",
      "1.2.",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "00.0.0",
      "-1.2.3",
      "+1.2.3",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-+build",
      "1.2.3-alpha.",
      "1.2.3-.alpha",
      "1.2.3-alpha..1",
      "1.2.3+build..1",
      "1.2.3-01",
      "1.2.3-alpha.00",
      "1.2.3-alpha_1",
      "1.2.3+build+2",
      "1.2.3-é",
      "1.2-3.4",
      "a.b.c",
      "1.2.3a",
      "18446744073709551616.0.0",
      "0.18446744073709551616.0",
      "0.0.99999999999999999999",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Result<shell::SemanticVersion> parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find("invalid semantic version"), std::string::npos);
  }
}

}  // namespace
}  // namespace vq::config
