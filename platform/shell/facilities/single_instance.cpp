#include "platform/shell/facilities/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/base/unique_fd.h"

namespace vq::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Peers connected at once whose messages are still being read; more wait in
// the listen backlog. Bounds the memory a burst of copies can take.
constexpr size_t kMaxPendingPeers = 16;
// Decisions a later copy makes before it gives up, when a listener it reached
// closes without taking the message (it was ending).
constexpr int kDecisionAttempts = 4;

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    return Error{"socket path too long for a local socket: " + text};
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

void set_io_timeouts(int fd, milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool peer_is_own_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof credentials && credentials.uid == ::geteuid();
}

// The first copy binds its socket in a private folder next to socket_path
// (made from this mkdtemp template) and then renames it into place.
fs::path binding_folder_template(const fs::path& socket_path) {
  fs::path parent = socket_path.parent_path();
  if (parent.empty()) parent = ".";
  return parent / ("." + socket_path.filename().string() + ".XXXXXX");
}
fs::path binding_path(const fs::path& socket_path) {
  return binding_folder_template(socket_path) / "s";
}

fs::path lock_path_for(const fs::path& socket_path) {
  fs::path lock = socket_path;
  lock += ".lock";
  return lock;
}

fs::path lifetime_lock_path_for(const fs::path& socket_path) {
  fs::path lock = socket_path;
  lock += ".life.lock";
  return lock;
}

// A lock file next to the socket. It must be a regular file of our own user:
// another user's file could be held forever.
Result<UniqueFd> open_lock_file(const fs::path& path) {
  // O_NONBLOCK: a planted FIFO must not block the open.
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!lock) return Error::from_errno("cannot open " + path.string(), errno);
  struct stat status {};
  if (::fstat(lock.get(), &status) != 0)
    return Error::from_errno("cannot inspect " + path.string(), errno);
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return Error{path.string() + " belongs to another user"};
  }
  return lock;
}

// The lock under which copies decide who is first.
Result<UniqueFd> acquire_decision_lock(const fs::path& socket_path, milliseconds timeout) {
  const fs::path path = lock_path_for(socket_path);
  auto lock = open_lock_file(path);
  if (!lock) return lock.take_error();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) return std::move(lock).value();
    if (errno != EWOULDBLOCK && errno != EINTR)
      return Error::from_errno("cannot lock " + path.string(), errno);
    if (Clock::now() >= deadline) return Error{"timed out waiting for " + path.string()};
    std::this_thread::sleep_for(milliseconds(5));
  }
}

enum class Lifetime { Taken, HeldByAnotherCopy };

// Tries once to take the lifetime lock into `lock`; held by another copy
// means that copy still runs.
Result<Lifetime> try_lifetime_lock(const fs::path& socket_path, UniqueFd& lock) {
  const fs::path path = lifetime_lock_path_for(socket_path);
  auto opened = open_lock_file(path);
  if (!opened) return opened.take_error();
  for (;;) {
    if (::flock(opened->get(), LOCK_EX | LOCK_NB) == 0) {
      lock = std::move(opened).value();
      return Lifetime::Taken;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Lifetime::HeldByAnotherCopy;
    return Error::from_errno("cannot lock " + path.string(), errno);
  }
}

enum class PeerProgress { Waiting, Complete, Failed };

struct Peer {
  UniqueFd fd;
  std::string bytes;
  size_t wanted = instance_wire::kHeaderBytes;
  bool header_read = false;
  bool finished = false;
  Clock::time_point deadline;
};

// Reads what the peer has sent so far, never more than its message.
PeerProgress read_from(Peer& peer) {
  char buffer[64 * 1024];
  while (peer.bytes.size() < peer.wanted) {
    const size_t want = std::min(peer.wanted - peer.bytes.size(), sizeof buffer);
    const ssize_t got = ::recv(peer.fd.get(), buffer, want, 0);
    if (got == 0) return PeerProgress::Failed;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return PeerProgress::Waiting;
      return PeerProgress::Failed;
    }
    peer.bytes.append(buffer, static_cast<size_t>(got));
    if (!peer.header_read && peer.bytes.size() == instance_wire::kHeaderBytes) {
      auto length = instance_wire::body_length(peer.bytes);
      if (!length) return PeerProgress::Failed;
      peer.header_read = true;
      peer.wanted = instance_wire::kHeaderBytes + *length;
    }
  }
  return peer.header_read ? PeerProgress::Complete : PeerProgress::Waiting;
}

enum class HandOver { Delivered, ListenerGone };

// Sends the message and waits for the answer. A listener that is alive but
// does not answer in time still holds the application: the message counts as
// handed over, so two copies never run at once.
HandOver hand_over(int fd, const std::string& wire) {
  size_t sent = 0;
  while (sent < wire.size()) {
    const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return HandOver::Delivered;
      return HandOver::ListenerGone;
    }
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1) return answer == instance_wire::kAck ? HandOver::Delivered : HandOver::ListenerGone;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HandOver::Delivered;
    return HandOver::ListenerGone;
  }
}

}  // namespace

std::string single_instance_socket_name(std::string_view identifier) {
  std::string name(identifier);
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_si.sock";
}

bool is_usable_runtime_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return false;
  }
  // The socket and its lock are made in it (a read-only folder, or one on
  // a read-only file system, is no place for them).
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

fs::path single_instance_socket_path(std::string_view identifier,
                                     const std::optional<std::string>& runtime_folder) {
  const std::string name = single_instance_socket_name(identifier);
  if (runtime_folder && is_usable_runtime_folder(*runtime_folder)) {
    fs::path path = fs::path(*runtime_folder) / name;
    if (socket_address(binding_path(path)).ok()) return path;
  }
  return fs::path("/tmp") / name;
}

fs::path single_instance_socket_path(std::string_view identifier) {
  const char* runtime_folder = std::getenv("XDG_RUNTIME_DIR");
  return single_instance_socket_path(
      identifier, runtime_folder ? std::optional<std::string>(runtime_folder) : std::nullopt);
}

UniqueFd take_free_lifetime_lock(const fs::path& socket_path) {
  UniqueFd lock;
  auto state = try_lifetime_lock(socket_path, lock);
  if (!state || *state != Lifetime::Taken) return UniqueFd();
  return lock;
}

struct InstanceListener::Impl {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  UniqueFd listen_fd;
  UniqueFd wake_fd;
  InstanceMessageCallback callback;
  SingleInstanceOptions options;
  std::thread worker;

  void run();
  void accept_peers(std::vector<Peer>& peers, Clock::time_point now);
  void stop_and_remove();
};

void InstanceListener::Impl::run() {
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  for (;;) {
    const bool accepting = peers.size() < kMaxPendingPeers;
    fds.clear();
    fds.push_back({wake_fd.get(), POLLIN, 0});
    fds.push_back({accepting ? listen_fd.get() : -1, POLLIN, 0});
    for (const auto& peer : peers) fds.push_back({peer.fd.get(), POLLIN, 0});

    int timeout_ms = -1;
    if (!peers.empty()) {
      auto earliest = peers.front().deadline;
      for (const auto& peer : peers) earliest = std::min(earliest, peer.deadline);
      const auto left = std::chrono::ceil<milliseconds>(earliest - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(milliseconds(50));
      continue;
    }
    if (fds[0].revents != 0) return;

    const auto now = Clock::now();
    std::vector<InstanceMessage> messages;
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      if (fds[i + 2].revents != 0) {
        const PeerProgress progress = read_from(peer);
        if (progress == PeerProgress::Complete) {
          auto message = instance_wire::decode_body(
              std::string_view(peer.bytes).substr(instance_wire::kHeaderBytes));
          if (message) {
            const char ack = instance_wire::kAck;
            (void)!::send(peer.fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            messages.push_back(std::move(message).value());
          }
          peer.finished = true;
        } else if (progress == PeerProgress::Failed) {
          peer.finished = true;
        }
      }
      // A peer that has not finished its message in time is dropped.
      if (now >= peer.deadline) peer.finished = true;
    }
    std::erase_if(peers, [](const Peer& peer) { return peer.finished; });

    if (accepting && (fds[1].revents & POLLIN) != 0) accept_peers(peers, now);
    if (callback) {
      for (auto& message : messages) callback(std::move(message));
    }
  }
}

void InstanceListener::Impl::accept_peers(std::vector<Peer>& peers, Clock::time_point now) {
  while (peers.size() < kMaxPendingPeers) {
    UniqueFd fd(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or the like: back off instead of spinning on a
      // listener that stays readable.
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(milliseconds(50));
      return;
    }
    // Only a peer of our own user may hand us anything.
    if (!peer_is_own_user(fd.get())) continue;
    Peer peer;
    peer.fd = std::move(fd);
    peer.deadline = now + options.peer_timeout;
    peers.push_back(std::move(peer));
  }
}

void InstanceListener::Impl::stop_and_remove() {
  if (worker.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_fd.get(), &one, sizeof one);
    worker.join();
  }
  listen_fd.reset();
  // Under the decision lock: a copy that already found our socket dead may
  // have put its own in place, which must stay.
  auto lock = acquire_decision_lock(path, options.lock_timeout);
  if (!lock) return;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode) {
    ::unlink(path.c_str());
  }
}

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceListener::~InstanceListener() { impl_->stop_and_remove(); }

const fs::path& InstanceListener::socket_path() const { return impl_->path; }

// Makes the first copy's listener (called with the decision lock held).
class InstanceStarter {
 public:
  static Result<std::unique_ptr<InstanceListener>> listen_at(const fs::path& path,
                                                             InstanceMessageCallback callback,
                                                             const SingleInstanceOptions& options);
};

Result<std::unique_ptr<InstanceListener>> InstanceStarter::listen_at(
    const fs::path& path, InstanceMessageCallback callback, const SingleInstanceOptions& options) {
  if (auto checked = socket_address(path); !checked) return checked.take_error();

  // Bound inside a folder only we can enter, made private, listening, and
  // only then renamed into place: nobody else can reach it at any moment.
  std::string folder_template = binding_folder_template(path).string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    return Error::from_errno("cannot create a folder next to " + path.string(), errno);
  }
  const fs::path folder = folder_template;
  const fs::path temporary = folder / "s";
  struct Cleanup {
    const fs::path& folder;
    const fs::path& temporary;
    ~Cleanup() {
      ::unlink(temporary.c_str());
      ::rmdir(folder.c_str());
    }
  } cleanup{folder, temporary};

  auto address = socket_address(temporary);
  if (!address) return address.take_error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Error::from_errno("cannot create a local socket", errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return Error::from_errno("cannot bind " + temporary.string(), errno);
  }
  if (::chmod(temporary.c_str(), 0600) != 0)
    return Error::from_errno("cannot protect " + temporary.string(), errno);
  if (::listen(fd.get(), 64) != 0)
    return Error::from_errno("cannot listen on " + path.string(), errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return Error::from_errno("cannot put the socket at " + path.string(), errno);
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return Error::from_errno("cannot inspect " + path.string(), errno);

  auto impl = std::make_unique<InstanceListener::Impl>();
  impl->path = path;
  impl->device = status.st_dev;
  impl->inode = status.st_ino;
  impl->listen_fd = std::move(fd);
  impl->wake_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake_fd) {
    const int error = errno;
    ::unlink(path.c_str());
    return Error::from_errno("cannot create an event descriptor", error);
  }
  impl->callback = std::move(callback);
  impl->options = options;
  InstanceListener::Impl* raw = impl.get();
  raw->worker = std::thread([raw] { raw->run(); });
  return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(impl)));
}

Result<InstanceStart> start_single_instance(const fs::path& socket_path,
                                            const InstanceMessage& own_message,
                                            InstanceMessageCallback callback,
                                            const SingleInstanceOptions& options) {
  auto address = socket_address(socket_path);
  if (!address) return address.take_error();
  auto wire = instance_wire::encode(own_message);
  if (!wire) return wire.take_error();

  const auto unguarded = [](std::string reason) {
    InstanceStart start;
    start.role = InstanceRole::Unguarded;
    start.unguarded_reason = std::move(reason);
    return start;
  };
  const auto become_first = [&](UniqueFd lifetime, std::string notice) -> Result<InstanceStart> {
    auto listener = InstanceStarter::listen_at(socket_path, std::move(callback), options);
    if (!listener) return listener.take_error();
    InstanceStart start;
    start.role = InstanceRole::FirstCopy;
    start.listener = std::move(listener).value();
    start.lifetime_lock = std::move(lifetime);
    start.notice = std::move(notice);
    return start;
  };

  // Set once a copy that is ending has been seen: the wait for it ends here.
  std::optional<Clock::time_point> ending_deadline;
  bool ending_copy_outlasted = false;

  // With the decision lock held and no listener at socket_path: either no
  // copy runs (this one becomes the first, replacing what is left at the
  // path) or one is ending (none: decide again after a while, and without
  // the decision lock, which the ending copy takes to remove its socket).
  const auto without_listener = [&](UniqueFd& decision_lock,
                                    bool leftover) -> std::optional<Result<InstanceStart>> {
    UniqueFd lifetime;
    auto state = try_lifetime_lock(socket_path, lifetime);
    if (!state) return unguarded(state.error().message);
    if (*state == Lifetime::HeldByAnotherCopy && !ending_copy_outlasted) {
      decision_lock.reset();
      const auto now = Clock::now();
      if (!ending_deadline)
        ending_deadline = now + options.ending_copy_stop + options.ending_copy_margin;
      if (now >= *ending_deadline) {
        ending_copy_outlasted = true;
      } else {
        std::this_thread::sleep_for(
            std::min(milliseconds(20), std::chrono::ceil<milliseconds>(*ending_deadline - now)));
      }
      return std::nullopt;
    }
    if (leftover && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
      return unguarded(Error::from_errno("cannot remove " + socket_path.string(), errno).message);
    }
    std::string notice;
    if (ending_copy_outlasted) {
      notice = "the copy that was ending is still running after " +
               std::to_string((options.ending_copy_stop + options.ending_copy_margin).count()) +
               " ms; this copy starts beside it";
    }
    return become_first(std::move(lifetime), std::move(notice));
  };

  for (int attempt = 0; attempt < kDecisionAttempts;) {
    auto lock = acquire_decision_lock(socket_path, options.lock_timeout);
    if (!lock) return unguarded(lock.error().message);

    struct stat status {};
    if (::lstat(socket_path.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        return unguarded(
            Error::from_errno("cannot inspect " + socket_path.string(), errno).message);
      }
      if (auto decided = without_listener(*lock, false)) return std::move(*decided);
      continue;
    }
    if (status.st_uid != ::geteuid())
      return unguarded(socket_path.string() + " belongs to another user");
    if (!S_ISSOCK(status.st_mode)) {
      // Our own leftover of some other kind: as stale as a dead socket.
      if (auto decided = without_listener(*lock, true)) return std::move(*decided);
      continue;
    }

    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return Error::from_errno("cannot create a local socket", errno);
    set_io_timeouts(connection.get(), options.peer_timeout);
    int connected;
    do {
      connected = ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address),
                            sizeof *address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
      const int error = errno;
      if (error == ECONNREFUSED || error == ENOENT) {
        // Nobody listens any more: the file is a dead or ending copy's leftover.
        if (auto decided = without_listener(*lock, true)) return std::move(*decided);
        continue;
      }
      // A backlog that stays full belongs to a live copy.
      if (error == EAGAIN || error == ETIMEDOUT) {
        InstanceStart start;
        start.role = InstanceRole::HandedOver;
        return start;
      }
      return unguarded(
          Error::from_errno("cannot connect to " + socket_path.string(), error).message);
    }
    if (!peer_is_own_user(connection.get())) {
      return unguarded("the copy listening on " + socket_path.string() +
                       " belongs to another user");
    }
    lock->reset();
    if (hand_over(connection.get(), *wire) == HandOver::Delivered) {
      InstanceStart start;
      start.role = InstanceRole::HandedOver;
      return start;
    }
    // The listener went away without taking the message (it was ending):
    // decide again.
    ++attempt;
  }
  return unguarded("the copy listening on " + socket_path.string() + " does not take messages");
}

}  // namespace vq::shell
