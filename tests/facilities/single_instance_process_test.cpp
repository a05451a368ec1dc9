// Single instance across real processes: copies of si_probe (a stand-in
// application running the single-instance core) started side by side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/shell/facilities/instance_message.h"
#include "tests/facilities/child_process.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::testing::ChildProcess;

std::string unhex(const std::string& text) {
  if (text == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The messages a first copy recorded, each as working directory + arguments.
std::vector<InstanceMessage> read_record(const fs::path& file) {
  std::vector<InstanceMessage> messages;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    InstanceMessage message;
    words >> word;
    message.working_directory = unhex(word);
    while (words >> word) message.arguments.push_back(unhex(word));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<InstanceMessage> wait_for_record(const fs::path& file, size_t count) {
  return vq::testing::read_until(
      [&] { return read_record(file); },
      [count](const std::vector<InstanceMessage>& messages) { return messages.size() >= count; },
      30s);
}

class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  std::unique_ptr<ChildProcess> start(const fs::path& record,
                                      std::vector<std::string> arguments = {},
                                      const fs::path& cwd = {},
                                      std::vector<std::string> prefix = {}) {
    std::vector<std::string> command = std::move(prefix);
    command.insert(command.end(), {probe_.string(), socket_.string(), record.string(), "--"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, cwd);
  }

  // A copy run with the probe's own options before the arguments.
  std::unique_ptr<ChildProcess> start_with(const fs::path& record,
                                           std::vector<std::string> probe_options,
                                           std::vector<std::string> arguments = {}) {
    std::vector<std::string> command{probe_.string(), socket_.string(), record.string()};
    command.insert(command.end(), probe_options.begin(), probe_options.end());
    command.push_back("--");
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, fs::path());
  }

  // A socket file left by a first copy that was killed.
  void leave_stale_socket() {
    auto victim = start(folder_ / "victim.rec");
    ASSERT_EQ(victim->read_line(), "first");
    victim->signal(SIGKILL);
    EXPECT_EQ(victim->wait_exit(), -1);
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
  }

  vq::testing::TempFolder folder_;
  fs::path socket_ = folder_ / "app_si.sock";
  fs::path probe_ = VQ_SI_PROBE;
};

TEST_F(SingleInstanceProcesses, ASecondCopyHandsOverItsArgumentsAndWorkingDirectoryAndEnds) {
  const fs::path record = folder_ / "first.rec";
  auto first = start(record);
  ASSERT_EQ(first->read_line(), "first");

  const fs::path elsewhere = folder_ / "some where";
  fs::create_directory(elsewhere);
  const std::vector<std::string> arguments{"open", "a file\nwith a newline", "", "--flag=x y"};
  auto second = start(folder_ / "second.rec", arguments, elsewhere);
  EXPECT_EQ(second->read_line(), "handed-over");
  EXPECT_EQ(second->wait_exit(), 0);

  const auto received = wait_for_record(record, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_directory, elsewhere.string());
  EXPECT_EQ(received[0].arguments, arguments);
  EXPECT_FALSE(fs::exists(folder_ / "second.rec"));

  // An orderly end of the first copy takes its socket file with it.
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

TEST_F(SingleInstanceProcesses, ACopyStartedAfterTheFirstWasKilledBecomesTheFirst) {
  leave_stale_socket();
  const fs::path record = folder_ / "new.rec";
  auto next = start(record);
  ASSERT_EQ(next->read_line(), "first");
  auto later = start(folder_ / "later.rec", {"later"});
  EXPECT_EQ(later->read_line(), "handed-over");
  EXPECT_EQ(later->wait_exit(), 0);
  const auto received = wait_for_record(record, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, std::vector<std::string>{"later"});
}

TEST_F(SingleInstanceProcesses, EightCopiesStartedAtOnceOverAStaleSocketLeaveExactlyOneFirst) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    leave_stale_socket();
    const fs::path record = folder_ / ("round" + std::to_string(round) + ".rec");
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (int i = 0; i < 8; ++i) copies.push_back(start(record, {"copy-" + std::to_string(i)}));

    int first_index = -1;
    std::set<std::string> handed_over;
    for (int i = 0; i < 8; ++i) {
      const std::string report = copies[i]->read_line();
      if (report == "first") {
        EXPECT_EQ(first_index, -1)
            << "copies " << first_index << " and " << i << " both became first";
        first_index = i;
      } else {
        EXPECT_EQ(report, "handed-over") << "copy " << i;
        EXPECT_EQ(copies[i]->wait_exit(), 0) << "copy " << i;
        handed_over.insert("copy-" + std::to_string(i));
      }
    }
    ASSERT_NE(first_index, -1);

    // Every other copy's message reached the first, and it stays reachable.
    auto ninth = start(folder_ / "ninth.rec", {"ninth"});
    EXPECT_EQ(ninth->read_line(), "handed-over");
    EXPECT_EQ(ninth->wait_exit(), 0);
    handed_over.insert("ninth");
    const auto received = wait_for_record(record, 8);
    std::set<std::string> senders;
    for (const auto& message : received) {
      ASSERT_EQ(message.arguments.size(), 1u);
      senders.insert(message.arguments[0]);
    }
    EXPECT_EQ(received.size(), 8u);
    EXPECT_EQ(senders, handed_over);

    copies[first_index]->signal(SIGKILL);
    EXPECT_EQ(copies[first_index]->wait_exit(), -1);
  }
}

// Copies started while the first copy is ending (it no longer listens but
// still stops what it started) neither hand over to it nor start beside it:
// they wait until it has ended, and then exactly one of them is first.
TEST_F(SingleInstanceProcesses, CopiesStartedWhileTheFirstIsEndingWaitForItThenOneIsFirst) {
  const fs::path ending_record = folder_ / "ending.rec";
  auto ending = start_with(ending_record, {"--linger"});
  ASSERT_EQ(ending->read_line(), "first");
  ending->signal(SIGTERM);
  ASSERT_EQ(ending->read_line(), "ending");

  const fs::path record = folder_ / "next.rec";
  std::vector<std::unique_ptr<ChildProcess>> copies;
  for (int i = 0; i < 6; ++i)
    copies.push_back(
        start_with(record, {"--ending-stop-ms", "60000"}, {"copy-" + std::to_string(i)}));
  // Time enough for any of them to decide, were it to decide too early.
  EXPECT_FALSE(copies[0]->writes_within(300ms)) << copies[0]->read_line();
  for (size_t i = 1; i < copies.size(); ++i)
    EXPECT_FALSE(copies[i]->writes_within(0ms)) << "copy " << i << ": " << copies[i]->read_line();

  ending->signal(SIGTERM);
  EXPECT_EQ(ending->wait_exit(), 0);
  int first_index = -1;
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string report = copies[i]->read_line();
    if (report == "first") {
      EXPECT_EQ(first_index, -1) << "two copies became first";
      first_index = static_cast<int>(i);
    } else {
      EXPECT_EQ(report, "handed-over") << "copy " << i;
      EXPECT_EQ(copies[i]->wait_exit(), 0);
    }
  }
  ASSERT_NE(first_index, -1);
  EXPECT_EQ(wait_for_record(record, copies.size() - 1).size(), copies.size() - 1);
  EXPECT_FALSE(fs::exists(ending_record)) << "the ending copy took a message";
  copies[first_index]->signal(SIGTERM);
  EXPECT_EQ(copies[first_index]->wait_exit(), 0);
}

// Another user's socket (run as "nobody") is neither handed to nor trusted,
// and is left in place. Needs root to switch users, as in CI.
TEST_F(SingleInstanceProcesses, AnotherUsersSocketIsNeitherHandedToNorTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a copy as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups"};
  // A folder like /tmp: everyone may create files, only owners remove them.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 01777), 0);
  // The probe must be reachable for nobody, wherever the build tree is.
  const fs::path probe_copy = folder_ / "si_probe";
  fs::copy_file(probe_, probe_copy);
  ASSERT_EQ(::chmod(probe_copy.c_str(), 0755), 0);
  probe_ = probe_copy;

  const fs::path squatter_record = folder_ / "squatter.rec";
  auto squatter = start(squatter_record, {}, folder_.path(), as_nobody);
  ASSERT_EQ(squatter->read_line(), "first");
  struct stat status {};
  ASSERT_EQ(::lstat(socket_.c_str(), &status), 0);
  ASSERT_EQ(status.st_uid, nobody->pw_uid);
  const fs::path lock = socket_.string() + ".lock";

  // 1. The socket file is another user's: no hand-over, the file stays.
  ASSERT_EQ(::unlink(lock.c_str()),
            0);  // so that the lock is ours and the socket is what is judged
  {
    auto mine = start(folder_ / "mine.rec", {"for nobody?"});
    const std::string report = mine->read_line();
    EXPECT_EQ(report.rfind("unguarded", 0), 0u) << report;
    EXPECT_NE(report.find("belongs to another user"), std::string::npos) << report;
    EXPECT_EQ(mine->wait_exit(), 3);
    ASSERT_EQ(::lstat(socket_.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody->pw_uid);
  }

  // 2. The socket file looks like ours, but the listener is another user's.
  ASSERT_EQ(::lchown(socket_.c_str(), 0, 0), 0);
  {
    auto mine = start(folder_ / "mine.rec", {"for nobody?"});
    const std::string report = mine->read_line();
    EXPECT_EQ(report.rfind("unguarded", 0), 0u) << report;
    EXPECT_NE(report.find("listening"), std::string::npos) << report;
    EXPECT_EQ(mine->wait_exit(), 3);
  }

  // 3. The lock file is another user's.
  ASSERT_EQ(::chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  {
    auto mine = start(folder_ / "mine.rec", {"for nobody?"});
    const std::string report = mine->read_line();
    EXPECT_EQ(report.rfind("unguarded", 0), 0u) << report;
    EXPECT_NE(report.find(".lock belongs to another user"), std::string::npos) << report;
    EXPECT_EQ(mine->wait_exit(), 3);
  }

  // 4. Nobody's listener does not take a message from us (root may connect
  //    to any socket file; the peer check is what refuses it).
  {
    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string wire = *instance_wire::encode({"/root", {"from root"}});
    // The listener may already have closed the connection: the send may fail.
    (void)::send(peer.get(), wire.data(), wire.size(), MSG_NOSIGNAL);
    timeval tv{30, 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char answer = 0;
    EXPECT_LE(::recv(peer.get(), &answer, 1, 0), 0) << "the listener answered " << answer;
  }

  // Its own user still reaches it: the refusals above were about the user.
  ASSERT_EQ(::lchown(socket_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto fellow = start(folder_ / "fellow.rec", {"from nobody"}, folder_.path(), as_nobody);
  EXPECT_EQ(fellow->read_line(), "handed-over");
  EXPECT_EQ(fellow->wait_exit(), 0);
  const auto received = wait_for_record(squatter_record, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, std::vector<std::string>{"from nobody"});
  EXPECT_FALSE(fs::exists(folder_ / "mine.rec"));
}

}  // namespace
}  // namespace vq::shell
