// Both facilities in a stand-in application (app_probe: the in-memory
// backend, the facilities registered as the program registers them) run as
// real processes: a later copy ends with status 0 before any window, on the
// socket named after the application's identifier.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/facilities/single_instance.h"
#include "platform/shell/facilities/window_state_file.h"
#include "tests/facilities/child_process.h"
#include "tests/facilities/probe_io.h"
#include "tests/support/environment.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait.h"

namespace vq::shell {
namespace {

using vq::testing::hex;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::testing::ChildProcess;
using vq::testing::read_file;
using vq::testing::TempFolder;

std::string wait_for_text(const fs::path& path) {
  return vq::testing::read_until([&] { return read_file(path); },
                                 [](const std::string& text) { return !text.empty(); }, 30s);
}

class FacilityProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // The user's runtime folder, where the socket goes.
    fs::create_directory(runtime_);
    ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                      const fs::path& cwd = {}) {
    std::vector<std::string> command{probe_, identifier_, record_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, cwd);
  }

  TempFolder folder_;
  // Unique per test process, so nothing else on the machine shares the socket.
  const std::string identifier_ = "org.example.vq-facility-test." + std::to_string(::getpid());
  const fs::path runtime_ = folder_ / "run";
  const vq::testing::ScopedEnvironmentVariable config_home_{"XDG_CONFIG_HOME",
                                                            (folder_ / "config").string()};
  const vq::testing::ScopedEnvironmentVariable runtime_dir_{"XDG_RUNTIME_DIR", runtime_.string()};
  const fs::path socket_ = runtime_ / single_instance_socket_name(identifier_);
  const fs::path record_ = folder_ / "record";
  const std::string probe_ = VQ_APP_PROBE;
};

TEST_F(FacilityProcesses, ALaterCopyEndsWithStatusZeroBeforeAnyWindow) {
  ASSERT_EQ(socket_.filename(),
            "org_example_vq_facility_test_" + std::to_string(::getpid()) + "_si.sock");
  auto first = start({});
  ASSERT_EQ(first->read_line(), "window loading");
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));

  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directory(elsewhere);
  auto later = start({"open", "two\nlines"}, elsewhere);
  EXPECT_EQ(later->read_line(), "") << "the later copy opened a window";
  EXPECT_EQ(later->wait_exit(), 0);

  // The first copy's callback got the whole command line and the folder,
  // and found its window from the worker thread.
  const std::string expected = hex(elsewhere.string()) + " " + hex(probe_) + " " +
                               hex(identifier_) + " " + hex(record_.string()) + " " + hex("open") +
                               " " + hex("two\nlines") + " window\n";
  EXPECT_EQ(wait_for_text(record_), expected);

  // Ending the first copy saves its window and removes its socket.
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  const WindowStates saved =
      load_window_states(folder_ / "config" / identifier_ / ".window-state.json");
  ASSERT_EQ(saved.count("loading"), 1u);
  EXPECT_EQ(saved.at("loading").width, 520);
}

}  // namespace
}  // namespace vq::shell
