// The single-instance message framing and the listener, in one process: a
// listener started here, later copies played by start_single_instance or by
// raw sockets.

#include "platform/shell/facilities/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <pwd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/base/unique_fd.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_files.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::testing::TempFolder;

// Messages the listener's callback received, waited for from the test thread.
class Inbox : public vq::testing::Recorder<InstanceMessage> {
 public:
  InstanceMessageCallback callback() {
    return [this](InstanceMessage message) { add(std::move(message)); };
  }
  // Waits (generously) until at least count messages arrived; all that did.
  std::vector<InstanceMessage> wait_for_messages(size_t count) {
    wait_for_count(count, 30s);
    return all();
  }
};

std::string u32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string with_nul(std::string_view a, std::string_view b) {
  std::string text(a);
  text.push_back('\0');
  text.append(b);
  return text;
}

struct MessageCase {
  const char* name;
  InstanceMessage message;
};

std::vector<MessageCase> message_cases() {
  InstanceMessage forty_kib{"/home/someone", {}};
  for (int i = 0; i < 1024; ++i) forty_kib.arguments.push_back(std::string(36, 'a' + i % 26));
  // Fills the body to exactly the limit: 4 + 1 (cwd) + 4 (count) + 4 + n.
  InstanceMessage at_limit{"/", {std::string(instance_wire::kMaxBodyBytes - 13, 'x')}};
  return {
      {"nothing", {"", {}}},
      {"plain", {"/home/someone/projects", {"quillmoor", "--flag", "file.txt"}}},
      {"newlines", {"/tmp/with\nnewline", {"line one\nline two\n", "\n", "\r\n"}}},
      {"nul_bytes",
       {with_nul("/tmp/a", "b"), {with_nul("", ""), with_nul("x", "y"), std::string(3, '\0')}}},
      {"empty_arguments", {"/", {"", "", ""}}},
      {"not_utf8", {"/tmp/\xff\xfe", {"\xc3\x28", "\xed\xa0\x80"}}},
      {"forty_kib_of_arguments", forty_kib},
      {"at_the_size_limit", at_limit},
  };
}

// --- framing --------------------------------------------------------------

TEST(InstanceWire, RoundTripsEveryShapeOfMessage) {
  for (const auto& c : message_cases()) {
    SCOPED_TRACE(c.name);
    auto wire = instance_wire::encode(c.message);
    ASSERT_TRUE(wire.ok()) << wire.error().message;
    auto length =
        instance_wire::body_length(std::string_view(*wire).substr(0, instance_wire::kHeaderBytes));
    ASSERT_TRUE(length.ok());
    EXPECT_EQ(*length, wire->size() - instance_wire::kHeaderBytes);
    auto decoded =
        instance_wire::decode_body(std::string_view(*wire).substr(instance_wire::kHeaderBytes));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, c.message);
  }
}

TEST(InstanceWire, RefusesToEncodeAMessageAboveTheLimit) {
  EXPECT_FALSE(
      instance_wire::encode({"/", {std::string(instance_wire::kMaxBodyBytes - 12, 'x')}}).ok());
  InstanceMessage many{"/", std::vector<std::string>(instance_wire::kMaxBodyBytes / 4, "")};
  EXPECT_FALSE(instance_wire::encode(many).ok());
}

TEST(InstanceWire, RefusesBadHeaders) {
  EXPECT_TRUE(instance_wire::body_length("VQSI" + u32(instance_wire::kMaxBodyBytes)).ok());
  EXPECT_FALSE(instance_wire::body_length("VQSI" + u32(instance_wire::kMaxBodyBytes + 1)).ok());
  EXPECT_FALSE(instance_wire::body_length("VQSI" + u32(0xFFFFFFFF)).ok());
  EXPECT_FALSE(instance_wire::body_length("XQSI" + u32(10)).ok());
  EXPECT_FALSE(instance_wire::body_length("VQSI").ok());
}

TEST(InstanceWire, RefusesMalformedBodies) {
  const std::string wire =
      *instance_wire::encode({"/home", {"one", "two\n", with_nul("th", "ree")}});
  const std::string body = wire.substr(instance_wire::kHeaderBytes);
  for (size_t cut = 0; cut < body.size(); ++cut) {
    EXPECT_FALSE(instance_wire::decode_body(body.substr(0, cut)).ok()) << "cut at " << cut;
  }
  EXPECT_FALSE(instance_wire::decode_body(body + "x").ok()) << "a byte too many";
  EXPECT_FALSE(instance_wire::decode_body(u32(0) + u32(0xFFFFFFFF)).ok())
      << "argument count beyond the body";
  EXPECT_FALSE(instance_wire::decode_body(u32(0) + u32(1) + u32(0x7FFFFFFF) + "abc").ok())
      << "argument length beyond the body";
  EXPECT_FALSE(instance_wire::decode_body(u32(100) + "abc").ok())
      << "working directory beyond the body";
}

TEST(SingleInstancePath, NamesTheSocketAfterTheIdentifier) {
  EXPECT_EQ(single_instance_socket_path("com.velmora.quillmoor", std::nullopt),
            "/tmp/com_velmora_quillmoor_si.sock");
  EXPECT_EQ(single_instance_socket_path("org.some-vendor.my-app", std::nullopt),
            "/tmp/org_some_vendor_my_app_si.sock");
}

// The runtime folder holds the socket only when it is this user's alone;
// anything else falls back to /tmp.
TEST(SingleInstancePath, UsesOnlyAPrivateRuntimeFolder) {
  TempFolder folder;
  const auto folder_with_mode = [&](const std::string& name, mode_t mode) {
    const fs::path path = folder / name;
    fs::create_directory(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path.string();
  };
  const std::string private_folder = folder_with_mode("private", 0700);
  const std::string link = (folder / "link").string();
  fs::create_directory_symlink(private_folder, link);
  const std::string file = (folder / "file").string();
  { std::ofstream(file) << ""; }
  ::chmod(file.c_str(), 0700);
  std::string deep = private_folder;
  while (deep.size() < 90) deep += "/deeper";
  fs::create_directories(deep);

  const std::string name = "com_velmora_quillmoor_si.sock";
  const std::string in_tmp = "/tmp/" + name;
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, in_tmp},
      {"", in_tmp},
      {private_folder, private_folder + "/" + name},
      {private_folder + "/", private_folder + "/" + name},
      {"private", in_tmp},  // relative
      {folder_with_mode("group-reads", 0750), in_tmp},
      {folder_with_mode("others-enter", 0701), in_tmp},
      {folder_with_mode("world", 01777), in_tmp},
      {link, in_tmp},  // a link, even to a private folder
      {file, in_tmp},
      {(folder / "missing").string(), in_tmp},
      {deep, in_tmp},  // no room for the socket's address
      // Read-only: no place for the socket (root may write in it all the same).
      {folder_with_mode("read-only", 0500),
       ::geteuid() == 0 ? (folder / "read-only" / name).string() : in_tmp},
  };
  for (const auto& [runtime_folder, expected] : cases) {
    EXPECT_EQ(single_instance_socket_path("com.velmora.quillmoor", runtime_folder),
              fs::path(expected))
        << runtime_folder.value_or("(unset)");
  }
  if (::geteuid() == 0) {
    if (const passwd* nobody = ::getpwnam("nobody")) {
      const std::string others = folder_with_mode("another-users", 0700);
      ASSERT_EQ(::chown(others.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      EXPECT_EQ(single_instance_socket_path("com.velmora.quillmoor", others), fs::path(in_tmp));
    }
  }
}

// Whatever another user leaves at the /tmp path (a file, a folder, a socket,
// a lock) used to switch single instance off; with a runtime folder it no
// longer matters.
TEST(SingleInstancePerUser, AnotherUsersSquatterInTmpNoLongerMatters) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string identifier = "org.example.vq-squatted-" + std::to_string(::getpid());
  const fs::path in_tmp = single_instance_socket_path(identifier, std::nullopt);
  ASSERT_EQ(in_tmp.parent_path(), fs::path("/tmp"));
  const fs::path lock_in_tmp = in_tmp.string() + ".lock";
  TempFolder folder;
  const fs::path runtime = folder / "run";
  fs::create_directory(runtime);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);

  struct Squatter {
    const char* name;
    std::function<void()> make;
    fs::path where;
  };
  UniqueFd bound;
  const Squatter squatters[] = {
      {"a file", [&] { std::ofstream(in_tmp) << "mine"; }, in_tmp},
      {"a folder", [&] { fs::create_directory(in_tmp); }, in_tmp},
      {"a listening socket",
       [&] {
         bound = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, in_tmp.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(::listen(bound.get(), 4), 0);
       },
       in_tmp},
      {"the lock file", [&] { std::ofstream(lock_in_tmp) << ""; }, lock_in_tmp},
  };
  for (const auto& squatter : squatters) {
    SCOPED_TRACE(squatter.name);
    squatter.make();
    ASSERT_EQ(::lchown(squatter.where.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto ignore = [](InstanceMessage) {};

    // At the /tmp path alone, the squatter wins: this copy runs unguarded.
    auto unguarded = start_single_instance(in_tmp, {"/", {}}, ignore);
    ASSERT_TRUE(unguarded.ok()) << unguarded.error().message;
    EXPECT_EQ(unguarded->role, InstanceRole::Unguarded);

    // With a runtime folder: a first copy, and a later one hands over to it.
    const fs::path path = single_instance_socket_path(identifier, runtime.string());
    EXPECT_EQ(path.parent_path(), runtime);
    auto first = start_single_instance(path, {"/", {}}, ignore);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->role, InstanceRole::FirstCopy);
    auto later = start_single_instance(path, {"/", {}}, ignore);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->role, InstanceRole::HandedOver);

    first->listener.reset();
    bound.reset();
    fs::remove_all(in_tmp);
    fs::remove(lock_in_tmp);
  }
}

// --- the listener -----------------------------------------------------------

class SingleInstanceListener : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  InstanceStart start_first(SingleInstanceOptions options = {}) {
    auto started = start_single_instance(path_, {"/first", {"first"}}, inbox_.callback(), options);
    EXPECT_TRUE(started.ok()) << started.error().message;
    if (!started.ok()) return {};
    EXPECT_EQ(started->role, InstanceRole::FirstCopy);
    return std::move(started).value();
  }

  InstanceRole later_copy(const InstanceMessage& message, SingleInstanceOptions options = {}) {
    auto started = start_single_instance(
        path_, message, [](InstanceMessage) { ADD_FAILURE() << "a later copy must not listen"; },
        options);
    EXPECT_TRUE(started.ok()) << started.error().message;
    return started.ok() ? started->role : InstanceRole::Unguarded;
  }

  // A raw client connection with a generous receive timeout.
  UniqueFd connect_raw() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    timeval tv{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  // What the listener answers before it closes: "K" for a taken message, ""
  // when it closed the connection without taking one.
  static std::string answer_of(int fd) {
    std::string answer;
    char byte;
    for (;;) {
      const ssize_t n = ::recv(fd, &byte, 1, 0);
      if (n == 1) {
        answer.push_back(byte);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != ECONNRESET) answer += "<timeout>";
      return answer;
    }
  }

  static void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the listener may close early; that is fine
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  TempFolder folder_;
  fs::path path_ = folder_ / "app_si.sock";
  Inbox inbox_;
};

TEST_F(SingleInstanceListener, LaterCopiesHandOverEveryShapeOfMessage) {
  // A listener that waits long for a peer: a message it garbles is then never
  // answered, and the later copy's own timeout cannot paper over it with a
  // second attempt.
  SingleInstanceOptions patient;
  patient.peer_timeout = 60s;
  auto first = start_first(patient);
  const auto cases = message_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later_copy(c.message), InstanceRole::HandedOver);
  }
  const auto received = inbox_.wait_for_messages(cases.size());
  ASSERT_EQ(received.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(received[i], cases[i].message) << cases[i].name;
}

TEST_F(SingleInstanceListener, ReassemblesAMessageThatArrivesInPieces) {
  auto first = start_first();
  const InstanceMessage message{"/pieces",
                                {"one\n", with_nul("two", "three"), std::string(70000, 'z')}};
  const std::string wire = *instance_wire::encode(message);
  UniqueFd peer = connect_raw();
  // Split inside the magic, inside the length, inside a text, and in chunks
  // larger than one read.
  size_t at = 0;
  for (size_t cut : {size_t{3}, size_t{6}, size_t{20}, size_t{40000}, wire.size()}) {
    send_all(peer.get(), std::string_view(wire).substr(at, cut - at));
    at = cut;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(answer_of(peer.get()), "K");
  const auto received = inbox_.wait_for_messages(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], message);
}

TEST_F(SingleInstanceListener, SocketAndLockAreForTheOwnerOnly) {
  auto first = start_first();
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  for (const char* lock : {".lock", ".life.lock"}) {
    SCOPED_TRACE(lock);
    ASSERT_EQ(::lstat((path_.string() + lock).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0077, 0u);
  }
  // Nothing else is left next to them (the private binding folder is gone).
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

// The application starts child processes: one that inherited the listening
// socket would keep it answering (and never taking messages) after the
// application is gone.
TEST_F(SingleInstanceListener, ChildProcessesInheritNoneOfItsDescriptors) {
  auto first = start_first();
  UniqueFd peer = connect_raw();  // an accepted connection exists too
  std::this_thread::sleep_for(50ms);
  FILE* listing = ::popen("for f in /proc/self/fd/*; do readlink \"$f\"; done", "r");
  ASSERT_NE(listing, nullptr);
  std::string text;
  char buffer[256];
  while (::fgets(buffer, sizeof buffer, listing) != nullptr) text += buffer;
  ::pclose(listing);
  EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
  EXPECT_EQ(text.find("eventfd"), std::string::npos) << text;
  EXPECT_EQ(text.find(".lock"), std::string::npos) << text;
}

TEST_F(SingleInstanceListener, ASilentPeerDoesNotHoldUpTheNextMessage) {
  SingleInstanceOptions patient;
  patient.peer_timeout = 60s;  // far longer than the test waits
  auto first = start_first(patient);
  UniqueFd silent = connect_raw();
  send_all(silent.get(), "VQ");  // a partial header, then nothing

  EXPECT_EQ(later_copy({"/later", {"after the silent one"}}), InstanceRole::HandedOver);
  const auto received = inbox_.wait_for_messages(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, std::vector<std::string>{"after the silent one"});

  // The silent peer is still connected, unanswered.
  char byte;
  EXPECT_EQ(::recv(silent.get(), &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SingleInstanceListener, ASilentPeerIsDroppedAfterThePeerTimeout) {
  SingleInstanceOptions hasty;
  hasty.peer_timeout = 100ms;
  auto first = start_first(hasty);
  UniqueFd silent = connect_raw();
  EXPECT_EQ(answer_of(silent.get()), "");
  EXPECT_TRUE(inbox_.all().empty());
}

TEST_F(SingleInstanceListener, RefusesMessagesThatAreTooLargeOrMalformed) {
  const std::string valid_body =
      instance_wire::encode({"/x", {"y"}})->substr(instance_wire::kHeaderBytes);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"announced body one byte above the limit",
       "VQSI" + u32(instance_wire::kMaxBodyBytes + 1) + std::string(64 * 1024, 'x')},
      {"announced body of 4 GiB", "VQSI" + u32(0xFFFFFFFF)},
      {"wrong magic", "HTTP" + u32(static_cast<uint32_t>(valid_body.size())) + valid_body},
      {"body that does not parse", "VQSI" + u32(8) + u32(0) + u32(5)},
      {"ends before the body", "VQSI" + u32(static_cast<uint32_t>(valid_body.size())) + "ab"},
  };
  auto first = start_first();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd peer = connect_raw();
    send_all(peer.get(), c.bytes);
    ::shutdown(peer.get(), SHUT_WR);
    EXPECT_EQ(answer_of(peer.get()), "");
  }
  // Still listening, and only the valid message arrives.
  EXPECT_EQ(later_copy({"/ok", {"valid"}}), InstanceRole::HandedOver);
  const auto received = inbox_.wait_for_messages(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_directory, "/ok");
}

TEST_F(SingleInstanceListener, ReplacesADeadCopysSocketFile) {
  {
    // A socket file whose listener is gone, as a killed copy leaves it.
    UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(dead.get(), 1), 0);
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(path_)));
  auto first = start_first();
  EXPECT_EQ(later_copy({"/later", {}}), InstanceRole::HandedOver);
  EXPECT_EQ(inbox_.wait_for_messages(1).size(), 1u);
}

TEST_F(SingleInstanceListener, ReplacesOwnLeftoverThatIsNotASocket) {
  { UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }
  auto first = start_first();
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
}

TEST_F(SingleInstanceListener, RemovesOnlyItsOwnSocketFileWhenDestroyed) {
  {
    auto first = start_first();
    ASSERT_TRUE(first.listener);
    EXPECT_EQ(first.listener->socket_path(), path_);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));

  auto first = start_first();
  // Someone else's file took the place in the meantime: it stays.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  { UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }
  first.listener.reset();
  EXPECT_TRUE(fs::is_regular_file(path_));
}

TEST_F(SingleInstanceListener, ABusyDecisionLockLeavesTheCopyUnguarded) {
  UniqueFd holder(::open((path_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  SingleInstanceOptions options;
  options.lock_timeout = 50ms;
  auto started = start_single_instance(path_, {}, inbox_.callback(), options);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->role, InstanceRole::Unguarded);
  EXPECT_NE(started->unguarded_reason.find("timed out"), std::string::npos)
      << started->unguarded_reason;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

// A listener that accepts one connection and closes it unanswered, then stops
// listening: a copy on its way out. The later copy must decide again and
// become the first copy itself.
TEST_F(SingleInstanceListener, ALaterCopyTakesOverFromAListenerThatIsEnding) {
  UniqueFd ending(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(ending.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(ending.get(), 4), 0);
  std::thread ender([&] {
    UniqueFd peer(::accept4(ending.get(), nullptr, nullptr, SOCK_CLOEXEC));
    peer.reset();
    ending.reset();
  });
  auto started = start_single_instance(path_, {"/later", {}}, inbox_.callback());
  ender.join();
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(started->role, InstanceRole::FirstCopy);
  EXPECT_EQ(later_copy({"/third", {}}), InstanceRole::HandedOver);
  EXPECT_EQ(inbox_.wait_for_messages(1).size(), 1u);
}

// A copy that is ending: its listener is gone (its socket file may still be
// there), and it holds its lifetime lock until its process ends.
class EndingCopy {
 public:
  EndingCopy(const fs::path& socket, bool leaves_socket_file) {
    lifetime_ = UniqueFd(
        ::open((socket.string() + ".life.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(lifetime_.get(), LOCK_EX), 0);
    if (leaves_socket_file) {
      UniqueFd closed(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      EXPECT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
  }
  // The process has ended.
  void end() { lifetime_.reset(); }
  bool ended() const { return !lifetime_; }

 private:
  UniqueFd lifetime_;
};

TEST_F(SingleInstanceListener, ACopyStartedWhileAnotherEndsWaitsForItAndThenIsFirst) {
  size_t handed_over = 0;
  for (const bool leaves_socket_file : {false, true}) {
    SCOPED_TRACE(leaves_socket_file ? "socket file left" : "socket file removed");
    EndingCopy ending(path_, leaves_socket_file);
    std::atomic<bool> ended_before_decision{false};
    auto later = std::async(std::launch::async, [&] {
      SingleInstanceOptions options;
      options.ending_copy_stop = 60s;
      auto started = start_single_instance(path_, {"/later", {}}, inbox_.callback(), options);
      ended_before_decision = ending.ended();
      return started;
    });
    // Time to decide too early, were it to.
    (void)later.wait_for(300ms);
    ending.end();
    auto started = later.get();
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_TRUE(ended_before_decision);
    EXPECT_EQ(started->role, InstanceRole::FirstCopy);
    EXPECT_TRUE(started->lifetime_lock);
    EXPECT_EQ(started->notice, "");
    // It is the first copy in full: the next one hands over to it.
    EXPECT_EQ(later_copy({"/third", {}}), InstanceRole::HandedOver);
    ++handed_over;
    EXPECT_EQ(inbox_.wait_for_messages(handed_over).size(), handed_over);
  }
}

TEST_F(SingleInstanceListener, ACopyThatOutlastsItsStopBoundIsStartedBesideAndSaidSo) {
  EndingCopy hung(path_, true);
  SingleInstanceOptions options;
  options.ending_copy_stop = 100ms;
  options.ending_copy_margin = 50ms;
  auto started = start_single_instance(path_, {"/later", {}}, inbox_.callback(), options);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(started->role, InstanceRole::FirstCopy);
  EXPECT_FALSE(started->lifetime_lock) << "still held by the hung copy";
  EXPECT_NE(started->notice.find("still running after 150 ms"), std::string::npos)
      << started->notice;
  // Later copies hand over to the new first copy, not to wait for the hung one.
  EXPECT_EQ(later_copy({"/third", {}}, options), InstanceRole::HandedOver);
  EXPECT_EQ(inbox_.wait_for_messages(1).size(), 1u);
}

TEST_F(SingleInstanceListener, RefusesAPathTooLongForALocalSocket) {
  const fs::path long_path = folder_ / std::string(120, 's');
  EXPECT_FALSE(start_single_instance(long_path, {}, inbox_.callback()).ok());
}

}  // namespace
}  // namespace vq::shell
