/*
 * Tests LineReader::read_line over pipes, where helpers feed chunks from a writer thread with
 * pauses, so a single line spans several reads, and collect every result up to the end. The cases
 * check the line rules (line feed, one removed carriage return, the kMaxLineBytes cut, UTF-8
 * validity), the ReadStop on a pipe held open, bounded memory under a flood, failed reads, moves
 * and retries after EINTR.
 */
#include "platform/process/line_reader.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/child.h"
#include "platform/process/clock.h"
#include "platform/process/read_stop.h"
#include "tests/support/wait.h"

namespace vq::process {
namespace {

using namespace std::chrono_literals;

struct Got {
  LineRead kind;
  std::string line;
  friend bool operator==(const Got&, const Got&) = default;
};

std::ostream& operator<<(std::ostream& os, const Got& got) {
  // Indexed by the LineRead value, so the entries must stay in the order of LineRead's
  // enumerators.
  static const char* names[] = {"Line",       "EndOfStream", "InvalidLine",
                                "ReadFailed", "CutLine",     "Stopped"};
  return os << names[static_cast<int>(got.kind)] << "(" << ::testing::PrintToString(got.line)
            << ")";
}

Got line(std::string text) { return {LineRead::Line, std::move(text)}; }
Got cut(std::string kept) { return {LineRead::CutLine, std::move(kept)}; }
const Got kEnd{LineRead::EndOfStream, ""};
const Got kInvalid{LineRead::InvalidLine, ""};
const Got kStopped{LineRead::Stopped, ""};

// Records a failed make and returns nullptr then.
std::shared_ptr<ReadStop> new_stop() {
  auto stop = ReadStop::make();
  EXPECT_TRUE(stop.ok());
  return stop.ok() ? *stop : nullptr;
}

// Everything read_line returns up to the end of the stream, a failed read
// or the stop.
std::vector<Got> read_through(LineReader& reader) {
  std::vector<Got> results;
  // Preset so that a result which fails to overwrite the text would show up.
  std::string text = "left over";
  // The guard ends the loop after 1000 results if the reader never reports an end.
  for (int guard = 0; guard < 1000; ++guard) {
    const LineRead kind = reader.read_line(text);
    // Text is recorded only for Line and CutLine, so invalid lines compare by kind alone.
    results.push_back({kind, kind == LineRead::Line || kind == LineRead::CutLine ? text : ""});
    if (kind == LineRead::EndOfStream || kind == LineRead::ReadFailed || kind == LineRead::Stopped)
      break;
  }
  return results;
}

// A reader over a closed pipe that already holds `bytes` (well under a
// pipe's buffer).
LineReader reader_over(const std::string& bytes) {
  auto pipe = make_pipe();
  EXPECT_TRUE(pipe.ok());
  EXPECT_EQ(::write(pipe->write_end.get(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  // Closing the write end makes the reader see the end right after the bytes.
  pipe->write_end.reset();
  return LineReader(std::move(pipe->read_end));
}

// Writes the chunks one write each, with a pause between them so that the
// reader (with stop, when given) sees them in separate reads, then closes the
// pipe. Reads until the end of the stream and gives everything read_line
// returned.
std::vector<Got> read_all(const std::vector<std::string>& chunks,
                          std::shared_ptr<const ReadStop> stop = nullptr) {
  auto pipe = make_pipe();
  EXPECT_TRUE(pipe.ok());
  // The thread owns the write end; the end is closed when the thread finishes, which gives the
  // reader its end of stream.
  std::thread writer([&chunks, fd = std::move(pipe->write_end)] {
    for (const auto& chunk : chunks) {
      size_t done = 0;
      while (done < chunk.size()) {
        const ssize_t n = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
      sleep_for(5ms);
    }
  });
  LineReader reader(std::move(pipe->read_end), std::move(stop));
  auto results = read_through(reader);
  writer.join();
  return results;
}

TEST(LineReader, FollowsTheLineRules) {
  // Exactly kMaxLineBytes long: the longest line that is still whole.
  const std::string long_line(LineReader::kMaxLineBytes, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Got> expected;
  };
  // In the long cross-read case, "ab" plus long_line is kMaxLineBytes + 2 bytes, so the first
  // kMaxLineBytes ("ab" + long_line.substr(2)) are kept and "\r" and "c\r\n" are dropped as the
  // rest of the same line.
  const std::vector<Case> cases = {
      {"line feed ends a line", {"a\nb\n"}, {line("a"), line("b"), kEnd}},
      {"one carriage return before the feed goes", {"a\r\n"}, {line("a"), kEnd}},
      {"only one carriage return goes", {"a\r\r\n"}, {line("a\r"), kEnd}},
      {"carriage return elsewhere stays", {"a\rb\n"}, {line("a\rb"), kEnd}},
      {"last line without feed is taken unchanged", {"a\nb\r"}, {line("a"), line("b\r"), kEnd}},
      {"no empty line after a final feed", {"a\n"}, {line("a"), kEnd}},
      {"empty lines are lines", {"\n\r\n\n"}, {line(""), line(""), line(""), kEnd}},
      {"empty stream", {}, {kEnd}},
      {"line assembled across reads",
       {"ab", "c", "d\r", "\nnext\n"},
       {line("abcd"), line("next"), kEnd}},
      {"a line of the most that is kept is whole",
       {long_line + "\r\nafter\n"},
       {line(long_line), line("after"), kEnd}},
      {"a longer line is cut and the rest of it dropped",
       {long_line + "y\nafter\n"},
       {cut(long_line), line("after"), kEnd}},
      {"a long line assembled across reads is cut too",
       {"ab", long_line, "\r", "c\r\n", "after"},
       {cut("ab" + long_line.substr(2)), line("after"), kEnd}},
      {"a cut last line without feed",
       {"ok\n" + long_line + long_line},
       {line("ok"), cut(long_line), kEnd}},
      {"a cut line is not checked for UTF-8",
       {"\xff" + long_line + "\n"},
       {cut("\xff" + long_line.substr(1)), kEnd}},
      {"invalid line is reported and reading goes on after it",
       {"good\n\xff\xfe bad\r\nafter\n"},
       {line("good"), kInvalid, line("after"), kEnd}},
      {"invalid last line", {"ok\n\xc3"}, {line("ok"), kInvalid, kEnd}},
      {"multi-byte character split across reads",
       {"caf\xc3", "\xa9\n"},
       {line("caf\xc3\xa9"), kEnd}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.chunks), c.expected) << c.name;
    // A stop that is never requested changes nothing.
    EXPECT_EQ(read_all(c.chunks, new_stop()), c.expected) << c.name << ", with a stop";
  }
}

// A writer that holds the pipe open without end: once the stop is
// requested the reader takes what the pipe holds (a last line without its
// feed is a line) and stops; what is written later is not read.
TEST(LineReader, AStopTakesWhatThePipeHoldsAndNoMore) {
  const std::string long_line(LineReader::kMaxLineBytes, 'x');
  const std::string five_thousand(5000, 'y');
  struct Case {
    const char* name;
    std::string held;
    std::vector<Got> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {kStopped}},
      {"whole lines", "a\nb\r\n", {line("a"), line("b"), kStopped}},
      {"a line without its feed", "a\npart\r", {line("a"), line("part\r"), kStopped}},
      {"more than one buffer",
       five_thousand + "\n" + five_thousand + "\n" + five_thousand + "\nend",
       {line(five_thousand), line(five_thousand), line(five_thousand), line("end"), kStopped}},
      {"a cut line", "ok\n" + long_line + "yy", {line("ok"), cut(long_line), kStopped}},
  };
  for (const auto& c : cases) {
    // The write end stays open for the whole case, so without the stop the reader would wait
    // forever.
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    ASSERT_EQ(::write(pipe->write_end.get(), c.held.data(), c.held.size()),
              static_cast<ssize_t>(c.held.size()));
    auto stop = new_stop();
    LineReader reader(std::move(pipe->read_end), stop);
    // Requested before any read, so the first read_line already runs stopped.
    stop->request();
    EXPECT_EQ(read_through(reader), c.expected) << c.name;
    // Bytes written after the stop are never read; the reader keeps returning Stopped.
    ASSERT_EQ(::write(pipe->write_end.get(), "late\n", 5), 5);
    EXPECT_EQ(read_through(reader), std::vector<Got>{kStopped}) << c.name;
  }
}

// A reader waiting on a pipe that another process holds open is woken by
// the stop.
TEST(LineReader, AStopWakesAWaitingReader) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.ok());
  auto stop = new_stop();
  std::atomic<bool> done{false};
  std::vector<Got> got;
  // The reader is moved into the thread and blocks there on the empty pipe after "first".
  std::thread reader_thread([&, reader = LineReader(std::move(pipe->read_end), stop)]() mutable {
    got = read_through(reader);
    done = true;
  });
  ASSERT_EQ(::write(pipe->write_end.get(), "first\n", 6), 6);
  sleep_for(50ms);  // the reader is most likely waiting again by now
  stop->request();
  const bool woken = vq::testing::wait_until([&] { return done.load(); }, 20s);
  // If the stop failed to wake the reader, closing the pipe ends its read, so join cannot hang.
  if (!woken) pipe->write_end.reset();  // lets the reader go
  reader_thread.join();
  EXPECT_TRUE(woken) << "the reader kept waiting";
  EXPECT_EQ(got, (std::vector<Got>{line("first"), kStopped}));
}

TEST(LineReader, GivesTheBytesOfAnInvalidLine) {
  LineReader reader = reader_over("bad \xff\xfe\r\nok\n");
  std::string text;
  // An invalid line still hands over its bytes, minus the carriage return before its feed.
  ASSERT_EQ(reader.read_line(text), LineRead::InvalidLine);
  EXPECT_EQ(text, "bad \xff\xfe");
  ASSERT_EQ(reader.read_line(text), LineRead::Line);
  EXPECT_EQ(text, "ok");
}

// A writer that never ends its line: the reader keeps its bound however much
// comes, and the next line after the flood is whole.
TEST(LineReader, HoldsNoMoreThanItsBoundUnderAFlood) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.ok());
  constexpr std::size_t kFlood = 64u << 20;
  std::thread writer([fd = std::move(pipe->write_end)] {
    // 64 MiB of carriage returns with no feed: none of them is followed by a feed, so they all
    // count as one endless line.
    const std::string chunk(64 * 1024, '\r');
    for (std::size_t sent = 0; sent < kFlood; sent += chunk.size())
      if (::write(fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
        return;
    (void)!::write(fd.get(), "\nnext\n", 6);
  });
  LineReader reader(std::move(pipe->read_end));
  std::string text;
  EXPECT_EQ(reader.read_line(text), LineRead::CutLine);
  EXPECT_EQ(text.size(), LineReader::kMaxLineBytes);
  // The capacity bound shows the reader dropped the flood instead of buffering it.
  EXPECT_LT(text.capacity(), 4 * LineReader::kMaxLineBytes);
  EXPECT_EQ(reader.read_line(text), LineRead::Line);
  EXPECT_EQ(text, "next");
  EXPECT_EQ(reader.read_line(text), LineRead::EndOfStream);
  writer.join();
}

TEST(LineReader, ReportsAFailedRead) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.ok());
  LineReader reader(std::move(pipe->write_end));  // reading a write end fails
  std::string text;
  EXPECT_EQ(reader.read_line(text), LineRead::ReadFailed);
  // The failure is kept as a nonzero error code.
  EXPECT_NE(reader.error(), 0);
}

TEST(LineReader, MovesWithWhatItHasBuffered) {
  // "third" has no feed but is still a line at the end of the stream.
  LineReader reader = reader_over("first\nsecond\nthird");
  std::string text;
  ASSERT_EQ(reader.read_line(text), LineRead::Line);
  EXPECT_EQ(text, "first");
  std::vector<std::string> rest;
  // After the move, the buffered "second" and "third" go along with the reader into the other
  // thread.
  std::thread other([&rest, moved = std::move(reader)]() mutable {
    std::string t;
    while (moved.read_line(t) == LineRead::Line) rest.push_back(t);
  });
  other.join();
  EXPECT_EQ(rest, (std::vector<std::string>{"second", "third"}));
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

TEST(LineReader, RepeatsReadsCutShortBySignals) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART: read gets EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.ok());
  std::atomic<bool> reading{false};
  Got got{LineRead::ReadFailed, ""};
  std::thread reader_thread([&] {
    LineReader reader(std::move(pipe->read_end));
    std::string text;
    reading = true;
    got.kind = reader.read_line(text);
    got.line = text;
  });
  while (!reading) sleep_for(1ms);
  // Each SIGUSR1 interrupts the blocked read with EINTR; the reader must retry instead of
  // reporting a failure.
  for (int i = 0; i < 5; ++i) {
    sleep_for(20ms);
    pthread_kill(reader_thread.native_handle(), SIGUSR1);
  }
  sleep_for(20ms);
  ASSERT_EQ(::write(pipe->write_end.get(), "late\n", 5), 5);
  reader_thread.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(interruptions.load(), 0);
  // After five interruptions the read still returns the line written afterwards.
  EXPECT_EQ(got, line("late"));
}

}  // namespace
}  // namespace vq::process
