#include "src/windows/opener_queue.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/system/test_system.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait.h"

#ifndef VQ_GATED_OPENER
#error "VQ_GATED_OPENER must name the gated stand-in opener"
#endif

namespace vq::windows {
namespace {

using namespace std::chrono_literals;
using vq::testing::TempFolder;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::istringstream text(vq::testing::read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A generous bound that only a hang breaks.
bool eventually(const std::function<bool()>& done) { return vq::testing::wait_until(done, 20s); }

bool pid_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The gated opener's log and gates in a folder of the test's own. Set in the
// environment before the queue's worker (and so any opener) starts.
class GatedOpener {
 public:
  GatedOpener() {
    ::setenv("VQ_OPENER_LOG", log().c_str(), 1);
    ::setenv("VQ_OPENER_GATES", folder_.str().c_str(), 1);
    ::unsetenv("VQ_OPENER_BROWSER_LOG");
  }
  std::filesystem::path log() const { return folder_ / "log"; }
  std::filesystem::path browsers() const { return folder_ / "browsers"; }
  void record_browsers() const { ::setenv("VQ_OPENER_BROWSER_LOG", browsers().c_str(), 1); }
  // Lets the opener of the link ".../name" end.
  void open_gate(const std::string& name) const { std::ofstream(folder_ / name).put('\n'); }
  std::vector<std::string> events() const { return lines_of(log()); }
  bool wait_for_events(const std::vector<std::string>& expected) const {
    return eventually([&] { return events() == expected; });
  }
  // For openers started together: they log in whichever order they run.
  bool wait_for_events_in_any_order(std::vector<std::string> expected) const {
    std::sort(expected.begin(), expected.end());
    return eventually([&] {
      auto seen = events();
      std::sort(seen.begin(), seen.end());
      return seen == expected;
    });
  }
  // The most openers between "start" and "end" at any point of the log.
  size_t most_alive() const {
    size_t alive = 0, most = 0;
    for (const auto& event : events()) {
      if (event.starts_with("start ")) most = std::max(most, ++alive);
      if (event.starts_with("end ")) --alive;
    }
    return most;
  }

 private:
  TempFolder folder_;
};

// The queue's system: its opener is `program`, its clock this machine's.
std::shared_ptr<const System> opener_system(std::string program) {
  return std::make_shared<const TestSystem>(
      TestSystemSettings{.opener_program = std::move(program)});
}

std::vector<std::string> link(const std::string& name) { return {"https://example.com/" + name}; }

TEST(OpenerQueue, RunsAtMostTheBoundInOrderAndDropsLinksBeyondTheQueue) {
  GatedOpener opener;
  OpenerQueue queue(opener_system(VQ_GATED_OPENER), OpenerLimits{2, 3});
  using Q = OpenerQueue::Queued;

  EXPECT_EQ(queue.enqueue(link("1")), Q::Yes);
  EXPECT_EQ(queue.enqueue(link("2")), Q::Yes);
  ASSERT_TRUE(opener.wait_for_events_in_any_order(
      {"start https://example.com/1", "start https://example.com/2"}));
  // Both slots are taken: three links wait, the fourth finds the queue full.
  EXPECT_EQ(queue.enqueue(link("3")), Q::Yes);
  EXPECT_EQ(queue.enqueue(link("4")), Q::Yes);
  EXPECT_EQ(queue.enqueue(link("5")), Q::Yes);
  EXPECT_EQ(queue.enqueue(link("6")), Q::DroppedFull);
  // Time for a third opener to start, were the bound not kept.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(opener.events().size(), 2u);

  // Each opener that ends makes room for the next link, in the order queued.
  std::vector<std::string> expected = opener.events();
  for (const char* ends : {"1", "2", "3"}) {
    opener.open_gate(ends);
    expected.push_back(std::string("end https://example.com/") + ends);
    expected.push_back("start https://example.com/" + std::to_string(std::stoi(ends) + 2));
    ASSERT_TRUE(opener.wait_for_events(expected)) << "after " << ends;
  }
  for (const char* ends : {"4", "5"}) opener.open_gate(ends);
  EXPECT_TRUE(eventually([&] { return opener.events().size() == 10; }));
  EXPECT_EQ(opener.most_alive(), 2u);
  // The queue has room again.
  opener.open_gate("7");
  EXPECT_EQ(queue.enqueue(link("7")), Q::Yes);
  EXPECT_TRUE(eventually([&] { return opener.events().size() == 12; }));
  for (const auto& event : opener.events()) EXPECT_EQ(event.find("/6"), std::string::npos) << event;
}

TEST(OpenerQueue, StopEndsTheOpenersButNotWhatTheyStartedAndDropsWhatWaits) {
  GatedOpener opener;
  opener.record_browsers();
  OpenerQueue queue(opener_system(VQ_GATED_OPENER), OpenerLimits{2, 4});
  ASSERT_EQ(queue.enqueue(link("a")), OpenerQueue::Queued::Yes);
  ASSERT_EQ(queue.enqueue(link("b")), OpenerQueue::Queued::Yes);
  ASSERT_EQ(queue.enqueue(link("c")), OpenerQueue::Queued::Yes);  // waits for a slot
  ASSERT_TRUE(opener.wait_for_events_in_any_order(
      {"start https://example.com/a", "start https://example.com/b"}));
  const auto started = lines_of(opener.browsers());  // "<browser pid> <opener pid>"
  ASSERT_EQ(started.size(), 2u);

  queue.stop();  // the gates never open: the openers would run for ever
  for (const auto& line : started) {
    std::istringstream fields(line);
    pid_t browser = 0, opener_pid = 0;
    fields >> browser >> opener_pid;
    EXPECT_FALSE(pid_exists(opener_pid)) << "the opener outlived the stop: " << line;
    EXPECT_TRUE(pid_exists(browser)) << "the browser an opener started was ended too: " << line;
    if (browser > 0) ::kill(browser, SIGKILL);
  }
  EXPECT_EQ(queue.enqueue(link("d")), OpenerQueue::Queued::DroppedStopped);
  opener.open_gate("c");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(opener.events().size(), 2u) << "a link that waited was opened after the stop";
}

TEST(OpenerQueue, StopWithoutAnyLinkStartsNothing) {
  OpenerQueue queue(opener_system("/nonexistent/opener"));
  queue.stop();
  queue.stop();
  EXPECT_EQ(queue.enqueue(link("x")), OpenerQueue::Queued::DroppedStopped);
}

TEST(OpenerQueue, AnOpenerThatCannotStartTakesNoSlot) {
  OpenerQueue queue(opener_system("/nonexistent/opener"), OpenerLimits{1, 1});
  // Each waits only for the failed start before it.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(eventually([&] {
      return queue.enqueue(link(std::to_string(i))) == OpenerQueue::Queued::Yes;
    })) << i;
  }
}

}  // namespace
}  // namespace vq::windows
