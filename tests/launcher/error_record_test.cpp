#include "src/launcher/error_record.h"

#include <unistd.h>

#include <thread>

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
      {std::string("\0\x01\x08\x0b\x0c\x1b\x1f", 7),
       R"("\u0000\u0001\u0008\u000b\u000c\u001b\u001f")"},
      {"\x7f \xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x99\x82",
       "\"\x7f \xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x99\x82\""},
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
      {{"T", "B", ErrorLink{"", ""}, ""},
       R"({"title":"T","body":"B","link":{"label":"","url":""}})"},
      {{"T", "B", ErrorLink{"L", "https://x/"}, "l1\nl2"},
       R"({"title":"T","body":"B","link":{"label":"L","url":"https://x/"},"log":"l1\nl2"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_page_json(c.record), c.json);
}

TEST(ErrorPageJson, MatchesTheDocumentedExampleByteForByte) {
  const ErrorPageRecord record{"Stop", "C:\\x", std::nullopt, "x\ny"};
  EXPECT_EQ(error_page_json(record), R"({"title":"Stop","body":"C:\\x","log":"x\ny"})");
  EXPECT_EQ(error_page_fragment(record),
            "error=%7B%22title%22%3A%22Stop%22%2C%22body%22%3A%22C%3A%5C%5Cx%22%2C%22log%22%3A%22x%"
            "5Cny%22%7D");
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(percent_encode(" !#%&+/:=?@[]\xc3\xa9"),
            "%20%21%23%25%26%2B%2F%3A%3D%3F%40%5B%5D%C3%A9");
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

TEST(EncodedSize, IsWhatQuotingAndEncodingMakeOfEachByte) {
  std::string every_byte;
  for (int c = 0; c < 0x100; ++c) every_byte += static_cast<char>(c);
  for (const std::string& text :
       {std::string(), std::string("plain"), std::string("\"\\\n\r\t\x01\x1f"),
        std::string("caf\xc3\xa9 \xe2\x80\xa6"), every_byte}) {
    EXPECT_EQ(encoded_size(text),
              percent_encode(json_quote(text)).size() - percent_encode("\"\"").size())
        << ::testing::PrintToString(text);
  }
}

TEST(FitLog, KeepsTheNewestLinesAndMarksTheCutOne) {
  const std::string mark(kCutMark);
  struct Case {
    const char* name;
    std::string log;
    std::size_t budget;
    std::string expected;
  };
  const Case cases[] = {
      {"fits: unchanged", "one\ntwo", 10, "one\ntwo"},
      {"the oldest line goes whole", "one\ntwo\nsix", 6 + 4 + 3, "two\nsix"},
      // "two" and its line feed take 7, the mark 9: 5 letters of the line fit.
      {"the line before the kept ones keeps its end", "abcdefghijklmnopqrstuvwxyz\ntwo",
       3 + 4 + 9 + 5, mark + "vwxyz\ntwo"},
      {"the newest line alone is too long", "one\nabcdefghijklmnop", 9 + 3, mark + "nop"},
      {"not even the mark fits", "one\nabcdefghijklmnop", 5, ""},
      {"empty lines keep their places", "old\n\n\nnew", 4 + 4 + 4 + 3, "\n\nnew"},
      // é takes 6 encoded bytes: 5 of room take no part of it.
      {"a character is never split", "xxxxxxxxxx\xc3\xa9z", 9 + 1 + 5, mark + "z"},
      {"control characters count eightfold", "\x01\x01\x01\x01", 9 + 16, mark + "\x01\x01"},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_log(c.log, c.budget);
    EXPECT_EQ(fitted, c.expected) << c.name;
    EXPECT_LE(encoded_size(fitted), c.budget) << c.name;
  }
}

// The worst a log can be: forty lines of the longest the reader keeps, all
// control characters (each eight bytes in the address), numbered so the
// kept ones can be told apart.
TEST(ErrorPageFragment, StaysWithinItsBoundAndKeepsTheNewestLines) {
  std::string log;
  for (int i = 1; i <= 40; ++i) {
    if (i > 1) log += '\n';
    log += "line " + std::to_string(i) + ":" + std::string(8192, '\x01');
  }
  const ErrorPageRecord record{"Quillmoor could not start", "The Orvanta exited (exit status: 1).",
                               std::nullopt, log};
  const std::string fragment = error_page_fragment(record);
  EXPECT_LE(fragment.size(), kMaxErrorFragmentBytes);
  EXPECT_GT(fragment.size(), kMaxErrorFragmentBytes - 100) << "the log should fill what is left";

  process::SpawnOptions options;
  options.program = VQ_TEST_NODE;
  options.arguments = {
      "-e",
      "const r = JSON.parse(decodeURIComponent(require('fs').readFileSync(0, 'utf8')"
      ".slice('error='.length)));"
      "const lines = r.log.split('\\n');"
      "process.stdout.write(JSON.stringify([r.title, lines.length, lines[0].slice(0, 1),"
      "lines.slice(1).map(l => l.split(':')[0]).join(',')]))"};
  options.standard_input = process::StreamMode::Pipe;
  options.standard_output = process::StreamMode::Pipe;
  auto child = process::spawn(options);
  ASSERT_TRUE(child.ok());
  auto in = child->take_standard_input();
  auto out = child->take_standard_output();
  std::thread feeder([&] {
    std::string_view rest = fragment;
    while (!rest.empty()) {
      const ssize_t n = ::write(in.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    in.reset();
  });
  auto text = process::read_to_end_within(out, process::Deadline::after(60s));
  feeder.join();
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(child->wait()->success());
  // 8 * 8 KiB a line: fifteen whole lines fit in 1 MiB, with part of one more.
  std::string newest;
  for (int i = 26; i <= 40; ++i) newest += (i > 26 ? "," : "") + ("line " + std::to_string(i));
  EXPECT_EQ(*text, "[\"Quillmoor could not start\",16,\"" + std::string(kCutMark) + "\",\"" +
                       newest + "\"]");
}

}  // namespace
}  // namespace vq::launcher
