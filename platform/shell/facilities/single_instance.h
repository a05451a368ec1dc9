#pragma once
// Single instance: the first copy of the application listens on a local
// socket named after its identifier; a later copy hands its working
// directory and arguments to it and ends.
//
// Where. Single instance is per user: the socket and its lock live in the
// user's runtime folder ($XDG_RUNTIME_DIR) when that is usable, a folder
// nobody else can enter, so nothing another user does can reach or block
// them. Only without a usable runtime folder do they fall back to /tmp,
// where the checks below keep another user's files from being used (at the
// price of running unguarded).
//
// Safety. The socket is created with mode 0600 (bound inside a private
// folder, then renamed into place). The first copy takes a message only from
// a peer of its own user id and of bounded size, and drops a peer that stays
// silent past the peer timeout, without holding up other peers. A later copy
// hands over only to a socket file and a listener of its own user id; when
// the path (or its lock file "<path>.lock") belongs to another user, the
// copy runs on without single-instance behaviour and leaves that user's
// files alone. Copies that start at the same time decide under an exclusive
// lock on "<path>.lock" (kept in place, mode 0600), so exactly one of them
// becomes the first copy. Every descriptor is close-on-exec.
//
// Ending. The first copy also holds a lifetime lock, an exclusive flock on
// "<path>.life.lock", from the moment it becomes first until its process
// ends (the kernel releases it; no child inherits it). When its exit begins
// it closes its listener at once, so it takes no more hand-overs while it
// stops what it started. A copy that then finds no listener but the lifetime
// lock held knows a copy is ending: it waits, without holding the decision
// lock, until that copy is gone and then becomes the first copy itself. Only
// should the ending copy outlast its own stop bound plus a margin (a hang)
// does the new copy start beside it, and says so.
//
// The core (start_single_instance) needs no window shell; the facility
// (make_single_instance_facility) adapts it to the window shell's builder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/shell/facilities/instance_message.h"
#include "platform/shell/facility.h"

namespace vq::shell {

// identifier with "." and "-" replaced by "_", then "_si.sock".
std::string single_instance_socket_name(std::string_view identifier);

// Whether folder is private to this process's user: given as an absolute
// path, a folder itself (not a link to one), owned by the user and closed to
// group and others, in which this process can make files.
bool is_usable_runtime_folder(const std::filesystem::path& folder);

// The socket's path: in runtime_folder (the value of XDG_RUNTIME_DIR, none
// when unset) when it is usable and short enough for the socket's address,
// else in /tmp.
std::filesystem::path single_instance_socket_path(std::string_view identifier,
                                                  const std::optional<std::string>& runtime_folder);
// The same with this process's XDG_RUNTIME_DIR.
std::filesystem::path single_instance_socket_path(std::string_view identifier);

struct SingleInstanceOptions {
  // How long the first copy waits for a connected peer's whole message, and
  // how long a later copy waits for each step of the hand-over.
  std::chrono::milliseconds peer_timeout{2000};
  // How long a copy waits for the decision lock before it gives up and runs
  // on without single-instance behaviour.
  std::chrono::milliseconds lock_timeout{10000};
  // How long an ending copy may take to stop what it started (the program
  // gives its own stop bound), and the margin on top for the rest of its
  // exit. A copy started meanwhile waits at most their sum.
  std::chrono::milliseconds ending_copy_stop{5000};
  std::chrono::milliseconds ending_copy_margin{3000};
};

// Called for every message, on the listener's worker thread, one at a time.
// It must not wait for a thread that may be destroying the listener (the
// destructor waits for a running callback).
using InstanceMessageCallback = std::function<void(InstanceMessage message)>;

// The first copy's listening socket and its worker thread. Destroying it
// stops the worker (after a running callback returns), closes the socket and
// removes the socket file if it is still the one this copy made. Created and
// destroyed on one thread; not otherwise shared.
class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  friend class InstanceStarter;
  explicit InstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

enum class InstanceRole {
  // This copy listens; later copies reach it.
  FirstCopy,
  // A running copy of the same user took this copy's message.
  HandedOver,
  // The socket or lock path belongs to another user, or could not be decided
  // safely: this copy runs on alone, without listening.
  Unguarded,
};

struct InstanceStart {
  InstanceRole role = InstanceRole::Unguarded;
  std::unique_ptr<InstanceListener> listener;  // FirstCopy only
  // FirstCopy only: the lifetime lock. Keep it until the process ends; the
  // listener may go before it (see "Ending" above). Empty when this copy
  // started beside an ending copy that did not end in time.
  UniqueFd lifetime_lock;
  std::string unguarded_reason;  // Unguarded only
  // FirstCopy only: what the user should be told, when anything (an ending
  // copy that did not end in time).
  std::string notice;
};

// Decides this copy's role at socket_path and acts on it: hands own_message
// over, or starts listening and calls callback for each later copy's
// message. Blocks the calling thread for at most about lock_timeout plus a
// few peer timeouts, and while a copy is ending up to ending_copy_stop plus
// ending_copy_margin more. An error means a failure of the operating system (for
// example a path too long for a socket, or a folder that cannot be written).
Result<InstanceStart> start_single_instance(const std::filesystem::path& socket_path,
                                            const InstanceMessage& own_message,
                                            InstanceMessageCallback callback,
                                            const SingleInstanceOptions& options = {});

// The lifetime lock at socket_path when no copy holds it; empty when one
// does, or on any failure. For a first copy that started beside a hung copy
// and so holds none: once that copy is gone it can still make later copies
// wait for its own end.
UniqueFd take_free_lifetime_lock(const std::filesystem::path& socket_path);

// The facility's callback: the application handle, the later copy's
// arguments (its whole command line, program name first) and its working
// directory. Runs on the facility's worker thread.
using SingleInstanceCallback = std::function<void(
    const AppHandle& app, std::vector<std::string> arguments, std::string working_directory)>;

struct SingleInstanceSettings {
  // Empty: single_instance_socket_path of the application's identifier.
  std::filesystem::path socket_path;
  SingleInstanceOptions options;
};

// The window-shell facility. Its on_build hands over and returns EndProcess
// in a later copy, or waits for an ending copy to be gone (main thread,
// before any display or window); in the first copy it listens until the
// Exit run event, the first event of the application's end, and keeps the
// lifetime lock until the facility is destroyed, which is after the run
// callback has stopped what the program started. Socket errors and a path held by another user
// leave the application running without single-instance behaviour.
std::unique_ptr<Facility> make_single_instance_facility(SingleInstanceCallback callback,
                                                        SingleInstanceSettings settings = {});

}  // namespace vq::shell
