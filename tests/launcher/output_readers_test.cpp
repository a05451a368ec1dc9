/*
 * Feeds watch_background_notice and collect_stderr_tail a LineReader over a pipe and checks what
 * they leave in the shared BackgroundFlag or StderrTail. Each call reads until the end of the
 * stream, so the test reads the result only after the call returns. pipe_with preloads the bytes
 * and leaves no writer behind; the flood test writes from a second thread instead. The cases cover
 * exact and case-sensitive matching within one line, skipped or replaced invalid UTF-8, cuts at
 * LineReader::kMaxLineBytes marked with kCutMark, and the tail keeping only its newest kMaxLines
 * lines.
 */
#include "src/launcher/output_readers.h"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/process/child.h"

namespace vq::launcher {
namespace {

// A pipe already holding bytes and closed for writing: its read end.
UniqueFd pipe_with(const std::string& bytes) {
  // All bytes are written before any reading, so each input has to fit in the pipe's buffer or
  // this write would block.
  auto pipe = process::make_pipe();
  EXPECT_TRUE(pipe.ok());
  EXPECT_EQ(::write(pipe->write_end.get(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  // Only the read end leaves; the reader sees end of stream once the preloaded bytes are read.
  return std::move(pipe->read_end);
}

TEST(WatchBackgroundNotice, SetsTheFlagForTheExactWordsWithinOneLine) {
  // The phrase may sit anywhere in a line, with or without a trailing newline. It is
  // case-sensitive and must not be split across lines. An invalid line is skipped and reading goes
  // on. A phrase pushed past the kMaxLineBytes cut is lost. A cut line of carriage returns still
  // lets the next line be read.
  const std::pair<std::string, bool> cases[] = {
      {"The Orvanta now runs in the background (pid 7).\n", true},
      {"first\nhttp://127.0.0.1:4000/\nnow runs in the background", true},
      {"now runs in the background\n\xff\nlater\n", true},
      {"Now runs in the background\n", false},
      {"now runs in the\nbackground\n", false},
      {"\xff\nnow runs in the background\n", true},  // an invalid line is skipped, not the end
      {std::string(process::LineReader::kMaxLineBytes, '=') + "now runs in the background\n",
       false},  // cut
      {std::string(3 * process::LineReader::kMaxLineBytes, '\r') + "\nnow runs in the background",
       true},
      {"", false},
  };
  for (const auto& [output, expected] : cases) {
    auto flag = std::make_shared<BackgroundFlag>();
    // Runs synchronously to end of stream, so the flag is final when it returns.
    watch_background_notice(process::LineReader(pipe_with(output)), flag);
    EXPECT_EQ(flag->is_set(), expected) << testing::PrintToString(output);
  }
}

TEST(CollectStderrTail, KeepsTheLastFortyLinesOldestFirst) {
  std::string output;
  for (int i = 1; i <= 41; ++i)
    output += (i == 20 ? std::string() : "line " + std::to_string(i)) + "\r\n";
  auto tail = std::make_shared<StderrTail>();
  collect_stderr_tail(process::LineReader(pipe_with(output + "last\r")), tail);
  const auto lines = tail->lines();
  ASSERT_EQ(lines.size(), StderrTail::kMaxLines);
  EXPECT_EQ(lines.front(), "line 3");
  EXPECT_EQ(lines[17], "");  // the empty line 20 takes a place
  EXPECT_EQ(lines[38], "line 41");
  // A carriage return before a line feed is stripped, but one at the end of the stream stays.
  EXPECT_EQ(lines.back(), "last\r");
}

TEST(CollectStderrTail, KeepsInvalidAndOverlongLinesAsBoundedText) {
  const std::size_t max = process::LineReader::kMaxLineBytes;
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string long_line =
      std::string(max - 1, 'a') + "\xC3\xA9" + "tail";  // é across the cut
  auto tail = std::make_shared<StderrTail>();
  collect_stderr_tail(
      process::LineReader(pipe_with("before\nbad \xff\xfe colour \x1b[3\xc3\n" + long_line + "\n" +
                                    std::string(max, '\xff') + "\xff\nafter")),
      tail);
  const auto lines = tail->lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "before");
  // Each invalid byte becomes one U+FFFD: 0xFF and 0xFE give two, and the lone 0xC3 before the
  // newline gives one. The escape byte is valid UTF-8 and is kept.
  EXPECT_EQ(lines[1], "bad " + fffd + fffd + " colour \x1b[3" + fffd);
  EXPECT_EQ(lines[2], std::string(max - 1, 'a') + std::string(kCutMark));
  std::string replaced;
  for (std::size_t i = 0; i < max; ++i) replaced += fffd;
  // kMaxLineBytes + 1 invalid bytes: the first kMaxLineBytes become replacements, the rest are cut
  // and marked.
  EXPECT_EQ(lines[3], replaced + std::string(kCutMark));
  EXPECT_EQ(lines[4], "after");
}

// The reader reads everything a child writes, and what it keeps stays
// bounded: however long the lines, the tail holds at most kMaxLines lines of
// at most kMaxLineBytes bytes each (plus the mark).
TEST(CollectStderrTail, StaysBoundedUnderAFloodAndReadsToTheEnd) {
  auto pipe = process::make_pipe();
  ASSERT_TRUE(pipe.ok());
  std::size_t written = 0;
  // Writing runs beside the reader, which must drain the pipe. The write end moves into the lambda
  // and closes when the thread's lambda is destroyed, ending the stream.
  std::thread writer([&written, fd = std::move(pipe->write_end)] {
    const std::string chunk(256 * 1024, 'p');
    for (int line = 0; line < 50; ++line) {
      for (int part = 0; part < 8; ++part) {
        if (::write(fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
          return;
        written += chunk.size();
      }
      if (::write(fd.get(), "\n", 1) != 1) return;
      ++written;
    }
    if (::write(fd.get(), "the end\n", 8) == 8) written += 8;
  });
  auto tail = std::make_shared<StderrTail>();
  collect_stderr_tail(process::LineReader(std::move(pipe->read_end)), tail);
  writer.join();
  // 50 lines of 8 × 256 KiB plus a newline, then 8 bytes; equality proves the reader consumed
  // everything.
  EXPECT_EQ(written, 50u * (8 * 256 * 1024 + 1) + 8) << "the writer was cut off";
  const auto lines = tail->lines();
  ASSERT_EQ(lines.size(), StderrTail::kMaxLines);
  std::size_t stored = 0;
  for (const auto& line : lines) stored += line.size();
  EXPECT_LE(stored, StderrTail::kMaxLines * (process::LineReader::kMaxLineBytes + kCutMark.size()));
  EXPECT_EQ(lines.back(), "the end");
  // 51 lines, 40 kept: the oldest kept is a flood line, cut at kMaxLineBytes and marked.
  EXPECT_EQ(lines.front(),
            std::string(process::LineReader::kMaxLineBytes, 'p') + std::string(kCutMark));
}

}  // namespace
}  // namespace vq::launcher
