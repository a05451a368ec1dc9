// Runs the parser over the table of expected results computed with a
// WHATWG-conformant implementation (tools/url-expectations; the cases where
// the current standard parts ways with it carry a note).
// Each case checks every getter and that parsing the written-out URL again
// gives the same URL.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.h"

namespace vq::url {
namespace {

using nlohmann::json;

json load(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  if (!in) return json::array();
  return json::parse(in);
}

std::string describe(const json& row) {
  std::string text = "input " + row["input"].dump();
  if (row.contains("base") && !row["base"].is_null()) text += " base " + row["base"].dump();
  return text;
}

// Returns true when `row` passes; records a test failure otherwise.
bool check_row(const json& row) {
  SCOPED_TRACE(describe(row));
  std::optional<Url> base;
  if (row.contains("base") && !row["base"].is_null()) {
    base = parse(row["base"].get<std::string>());
    if (!base) {
      ADD_FAILURE() << "base does not parse";
      return false;
    }
  }
  const std::optional<Url> url = parse(row["input"].get<std::string>(), base ? &*base : nullptr);
  if (row.value("failure", false)) {
    EXPECT_FALSE(url) << "parsed as " << url->href();
    return !url;
  }
  if (!url) {
    ADD_FAILURE() << "failed, expected " << row["href"];
    return false;
  }
  bool ok = true;
  const auto field = [&](const char* name, const std::string& actual) {
    if (!row.contains(name)) return;
    const std::string expected = row[name].get<std::string>();
    EXPECT_EQ(actual, expected) << name;
    ok = ok && actual == expected;
  };
  field("href", url->href());
  field("protocol", url->protocol());
  field("username", url->username());
  field("password", url->password());
  field("host", url->host());
  field("hostname", url->hostname());
  field("port", url->port());
  field("pathname", url->pathname());
  field("search", url->search());
  field("hash", url->hash());
  field("origin", url->origin());
  const std::optional<Url> again = parse(url->href());
  EXPECT_TRUE(again && again->href() == url->href()) << "not idempotent";
  return ok && again && again->href() == url->href();
}

TEST(UrlConformance, ExpectationTable) {
  const json rows = load(VQ_URL_TEST_DATA "/url_expectations.json");
  ASSERT_TRUE(rows.is_array());
  int passed = 0;
  for (const json& row : rows) passed += check_row(row) ? 1 : 0;
  std::cout << passed << " of " << rows.size() << " cases pass\n";
}

}  // namespace
}  // namespace vq::url
