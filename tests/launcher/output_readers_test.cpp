#include "src/launcher/output_readers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process/child.h"

namespace vq::launcher {
namespace {

// A pipe already holding bytes and closed for writing: its read end.
UniqueFd pipe_with(const std::string& bytes) {
  auto pipe = process::make_pipe();
  EXPECT_TRUE(pipe.ok());
  EXPECT_EQ(::write(pipe->write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return std::move(pipe->read_end);
}

TEST(WatchBackgroundNotice, SetsTheFlagForTheExactWordsWithinOneLine) {
  const std::pair<std::string, bool> cases[] = {
      {"The Orvanta now runs in the background (pid 7).\n", true},
      {"first\nhttp://127.0.0.1:4000/\nnow runs in the background", true},
      {"now runs in the background\n\xff\nlater\n", true},
      {"Now runs in the background\n", false},
      {"now runs in the\nbackground\n", false},
      {"\xff\nnow runs in the background\n", false},  // an invalid line ends the reader
      {"", false},
  };
  for (const auto& [output, expected] : cases) {
    auto flag = std::make_shared<BackgroundFlag>();
    watch_background_notice(process::LineReader(pipe_with(output)), flag);
    EXPECT_EQ(flag->is_set(), expected) << testing::PrintToString(output);
  }
}

TEST(CollectStderrTail, KeepsTheLastFortyLinesOldestFirst) {
  std::string output;
  for (int i = 1; i <= 41; ++i) output += (i == 20 ? std::string() : "line " + std::to_string(i)) + "\r\n";
  auto tail = std::make_shared<StderrTail>();
  collect_stderr_tail(pipe_with(output + "last\r"), tail);
  const auto lines = tail->lines();
  ASSERT_EQ(lines.size(), StderrTail::kMaxLines);
  EXPECT_EQ(lines.front(), "line 3");
  EXPECT_EQ(lines[17], "");  // the empty line 20 takes a place
  EXPECT_EQ(lines[38], "line 41");
  EXPECT_EQ(lines.back(), "last\r");
}

}  // namespace
}  // namespace vq::launcher
