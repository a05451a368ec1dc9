#pragma once
// Whether WebKit's sandbox for web processes can run on this system.
//
// WebKitGTK starts every web process inside bubblewrap, next to an
// xdg-dbus-proxy, when the sandbox is on. Where either program is missing
// WebKit aborts the whole application as it starts the first web process;
// where bwrap cannot make its namespaces or binds (a runtime folder it
// cannot lay out, a container's seccomp filter) WebKit aborts too, or the
// web process dies at once. So the decision is made up front: first from a
// few files of the system, then, where they allow it, from a trial start of
// bubblewrap as WebKit runs it (SandboxTrial: started before the display
// opens, judged just before the first web process, a few milliseconds):
//
//  - WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS set to anything but "0":
//    WebKit itself then starts no sandbox; off.
//  - Inside Flatpak (/.flatpak-info): WebKit uses Flatpak's own sandbox
//    and needs no bwrap of ours; on.
//  - /usr/bin/xdg-dbus-proxy or /usr/bin/bwrap not a regular file this
//    process may run: off.
//  - bwrap setuid root: it needs nothing else; on.
//  - Run by the real root user: bwrap makes its namespaces with the
//    capabilities root's exec gives it (the bounding and inheritable sets),
//    so they must hold CAP_SYS_ADMIN (a container's root often lacks it).
//  - Any other user: bwrap needs an unprivileged user namespace, so off when
//    the kernel has none (/proc/self/ns/user), or they are switched off
//    (user.max_user_namespaces 0, Debian's kernel.unprivileged_userns_clone
//    0), or AppArmor keeps them from unconfined programs
//    (kernel.apparmor_restrict_unprivileged_userns 1).
//  - The trial failed: off, with what bubblewrap said.
//
// decide_web_sandbox is thread-safe (pure, apart from this_system() which
// reads the live system). A SandboxTrial belongs to one thread at a time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.h"
#include "platform/process/child.h"

namespace vq::shell::gtk {

// Where WebKit looks for bubblewrap and for the D-Bus proxy that gives the
// sandbox its filtered buses (both fixed when WebKit is built).
inline constexpr std::string_view kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr std::string_view kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

struct FileFacts {
  bool regular = false;
  bool executable = false;   // by this process
  bool setuid_root = false;  // owned by root with the set-user-ID bit
};

// What the decision reads of the system; tests give their own.
struct SandboxSystem {
  // An environment variable's value; none when unset.
  std::function<std::optional<std::string>(std::string_view name)> environment;
  // Facts about a path (symbolic links followed); none when it does not exist.
  std::function<std::optional<FileFacts>(std::string_view path)> file;
  // The start of a small file (a /proc value); none when it cannot be read.
  std::function<std::optional<std::string>(std::string_view path)> read;
  unsigned real_uid = 0;
  // Why the trial start of the sandbox failed; none when it started. Asked
  // only once the files allow the sandbox; no trial (empty): none.
  std::function<std::optional<std::string>()> trial_failure;
};

enum class WebSandbox { On, Off };

struct WebSandboxDecision {
  WebSandbox sandbox = WebSandbox::On;
  std::string reason;  // why it is off; empty when on
};

WebSandboxDecision decide_web_sandbox(const SandboxSystem& system);

// The system this process runs on (no trial).
SandboxSystem this_system();

// A trial start of the sandbox as WebKit makes it for its D-Bus proxy and
// its web processes: bubblewrap with the same namespaces (user where bwrap
// needs one, process, network, IPC, UTS) and the same binds, among them the
// runtime folder and its "webkitgtk" folder, running the proxy itself
// (--help). Made off the first window's path: start() before the display
// opens, failure() just before the first web process starts.
//
// Main thread. The child is always reaped: by failure(), else (killed) when
// the trial goes.
class SandboxTrial {
 public:
  SandboxTrial() = default;  // no trial
  // Starts one where the files allow the sandbox and it is ours to make
  // (not under Flatpak); otherwise no trial.
  static SandboxTrial start(const SandboxSystem& system);
  SandboxTrial(SandboxTrial&& other) noexcept;
  SandboxTrial& operator=(SandboxTrial&& other);
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;
  ~SandboxTrial();

  // Waits for the trial (a few seconds at most) and says why it failed;
  // none when the sandbox started or no trial was made. Then no trial.
  std::optional<std::string> failure();

 private:
  void end();
  void read_error(std::string& said);

  std::optional<process::Child> child_;
  UniqueFd error_;                    // the child's standard error
  std::optional<std::string> early_;  // failed before bubblewrap could start
};

// The one line written to standard error when the sandbox is off.
std::string sandbox_off_notice(std::string_view product_name, const WebSandboxDecision& decision);

}  // namespace vq::shell::gtk
