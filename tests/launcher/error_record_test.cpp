#include "src/launcher/error_record.h"

#include <gtest/gtest.h>

#include "platform/process/child.h"
#include "platform/process/pipe_read.h"

namespace vq::launcher {
namespace {

using namespace std::chrono_literals;

TEST(JsonQuote, EscapesExactlyTheTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\x", R"("C:\\x")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x08\x0b\x0c\x1b\x1f", 7), R"("\u0000\u0001\u0008\u000b\u000c\u001b\u001f")"},
      {"\x7f \xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x99\x82", "\"\x7f \xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x99\x82\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(json_quote(text), quoted);
}

TEST(ErrorPageJson, WritesTheKeysInOrderAndLeavesOutWhatIsAbsent) {
  struct Case {
    ErrorPageRecord record;
    std::string json;
  };
  const Case cases[] = {
      {{"T", "B", std::nullopt, ""}, R"({"title":"T","body":"B"})"},
      {{"T", "", std::nullopt, ""}, R"({"title":"T","body":""})"},
      {{"T", "B", std::nullopt, " "}, R"({"title":"T","body":"B","log":" "})"},
      {{"T", "B", ErrorLink{"", ""}, ""}, R"({"title":"T","body":"B","link":{"label":"","url":""}})"},
      {{"T", "B", ErrorLink{"L", "https://x/"}, "l1\nl2"},
       R"({"title":"T","body":"B","link":{"label":"L","url":"https://x/"},"log":"l1\nl2"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_page_json(c.record), c.json);
}

TEST(ErrorPageJson, MatchesTheDocumentedExampleByteForByte) {
  const ErrorPageRecord record{"Stop", "C:\\x", std::nullopt, "x\ny"};
  EXPECT_EQ(error_page_json(record), R"({"title":"Stop","body":"C:\\x","log":"x\ny"})");
  EXPECT_EQ(error_page_fragment(record),
            "error=%7B%22title%22%3A%22Stop%22%2C%22body%22%3A%22C%3A%5C%5Cx%22%2C%22log%22%3A%22x%5Cny%22%7D");
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(percent_encode(" !#%&+/:=?@[]\xc3\xa9"), "%20%21%23%25%26%2B%2F%3A%3D%3F%40%5B%5D%C3%A9");
  EXPECT_EQ(percent_encode(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

// The page reads the record with JSON.parse: every string must come back as
// it went in.
TEST(ErrorPageJson, ReadsBackThroughARealJsonParser) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const ErrorPageRecord record{every_ascii, "tab\there \"quoted\" back\\slash",
                               ErrorLink{"\xe2\x80\xa8label", "https://x/?a=1&b=\\"},
                               "line 1\r\nline 2\x1b[0m \xf0\x9f\x99\x82"};
  process::SpawnOptions options;
  options.program = VQ_TEST_NODE;
  options.arguments = {
      "-e",
      "const r = JSON.parse(decodeURIComponent(process.argv[1].slice('error='.length)));"
      "process.stdout.write(JSON.stringify([r.title, r.body, r.link.label, r.link.url, r.log]"
      ".map(s => Buffer.from(s, 'utf8').toString('hex'))))",
      error_page_fragment(record)};
  options.standard_output = process::StreamMode::Pipe;
  auto child = process::spawn(options);
  ASSERT_TRUE(child.ok());
  auto out = child->take_standard_output();
  auto text = process::read_to_end_within(out, process::Deadline::after(30s));
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(child->wait()->success());
  const auto hex = [](const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) h += {digits[c >> 4], digits[c & 15]};
    return h;
  };
  EXPECT_EQ(*text, "[\"" + hex(record.title) + "\",\"" + hex(record.body) + "\",\"" +
                       hex(record.link->label) + "\",\"" + hex(record.link->url) + "\",\"" +
                       hex(record.log) + "\"]");
}

}  // namespace
}  // namespace vq::launcher
