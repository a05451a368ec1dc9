#include "platform/shell/gtk/web_sandbox.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/process/clock.h"

namespace vq::shell::gtk {
namespace {

constexpr unsigned kCapSysAdmin = 21;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

// A /proc/sys switch: its trimmed value, none when it cannot be read.
std::optional<std::string> value_of(const SandboxSystem& system, std::string_view path) {
  std::optional<std::string> text = system.read(path);
  if (!text) return std::nullopt;
  return std::string(trimmed(*text));
}

// One capability set of /proc/self/status ("CapBnd", ...); none when its
// line cannot be read.
std::optional<unsigned long long> capability_set(std::string_view status, std::string_view name) {
  const std::string key = "\n" + std::string(name) + ":";
  const auto at = status.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string hex(trimmed(status.substr(at + key.size(), 24)).substr(0, 16));
  if (hex.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long caps = std::strtoull(hex.c_str(), &end, 16);
  if (errno != 0 || end != hex.c_str() + hex.size()) return std::nullopt;
  return caps;
}

// Whether bwrap, started by root, holds CAP_SYS_ADMIN. Root's exec of a
// program that is not setuid gets the bounding set and the inheritable set,
// whatever this process has in effect. None when the sets cannot be read.
std::optional<bool> bwrap_gets_sys_admin(const SandboxSystem& system) {
  const std::optional<std::string> status = system.read("/proc/self/status");
  if (!status) return std::nullopt;
  const auto bounding = capability_set(*status, "CapBnd");
  const auto inheritable = capability_set(*status, "CapInh");
  if (!bounding || !inheritable) return std::nullopt;
  return (((*bounding | *inheritable) >> kCapSysAdmin) & 1) != 0;
}

WebSandboxDecision off(std::string reason) { return {WebSandbox::Off, std::move(reason)}; }

// The files allow the sandbox: the trial has the last word.
WebSandboxDecision after_trial(const SandboxSystem& system) {
  if (!system.trial_failure) return {};
  if (std::optional<std::string> failure = system.trial_failure()) {
    return off("bubblewrap cannot start it here: " + *failure);
  }
  return {};
}

// How long the trial may take; far more than it needs, so that only a
// bubblewrap that hangs is cut short.
constexpr auto kTrialTimeout = std::chrono::seconds(3);
// Of bubblewrap's complaint, the start is enough.
constexpr size_t kTrialErrorBytes = 512;

// What WebKit gives bubblewrap for its D-Bus proxy and its web processes,
// without the parts that only pass data in (the proxy's sockets, the
// seccomp filter, the bus addresses).
std::vector<std::string> trial_arguments(const std::string& runtime, const std::string& proxies) {
  std::vector<std::string> args = {
      "--unshare-uts", "--ro-bind",       "/etc",  "/etc",       "--dev",  "/dev",     "--proc",
      "/proc",         "--tmpfs",         "/tmp",  "--unsetenv", "TMPDIR", "--dir",    runtime,
      "--setenv",      "XDG_RUNTIME_DIR", runtime, "--symlink",  "../run", "/var/run", "--symlink",
      "../tmp",        "/var/tmp"};
  for (const char* path : {"/sys/block", "/sys/bus", "/sys/class", "/sys/dev", "/sys/devices"}) {
    args.insert(args.end(), {"--ro-bind", path, path});
  }
  for (const char* path : {"/usr/share", "/usr/local/share", "/lib", "/usr/lib", "/usr/local/lib",
                           "/lib64", "/usr/lib64", "/usr/local/lib64"}) {
    args.insert(args.end(), {"--ro-bind-try", path, path});
  }
  const std::string proxy(kDbusProxyPath);
  args.insert(args.end(), {"--unshare-pid", "--ro-bind", proxy, proxy, "--bind", proxies, proxies,
                           "--unshare-ipc", "--unshare-net",
                           // Not WebKit's: a trial cut short takes its sandbox along.
                           "--die-with-parent", "--", proxy, "--help"});
  return args;
}

std::string first_line(std::string_view text) {
  text = trimmed(text);
  text = text.substr(0, text.find('\n'));
  if (text.rfind("bwrap: ", 0) == 0) text.remove_prefix(7);
  return std::string(text);
}

}  // namespace

WebSandboxDecision decide_web_sandbox(const SandboxSystem& system) {
  if (std::optional<std::string> disable =
          system.environment("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
      disable && *disable != "0") {
    return off("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
  }
  if (system.file("/.flatpak-info")) return {};

  for (std::string_view tool : {kDbusProxyPath, kBubblewrapPath}) {
    const std::optional<FileFacts> facts = system.file(tool);
    if (!facts || !facts->regular) return off(std::string(tool) + " is not installed");
    if (!facts->executable) return off(std::string(tool) + " cannot be run by this user");
  }
  if (system.file(kBubblewrapPath)->setuid_root) return after_trial(system);

  if (system.real_uid == 0) {
    // Sets that cannot be read are left to bwrap: unknown, not absent.
    if (bwrap_gets_sys_admin(system) == false) {
      return off("running as root without the CAP_SYS_ADMIN capability that bubblewrap needs");
    }
    return after_trial(system);
  }
  if (!system.file("/proc/self/ns/user")) return off("the kernel has no user namespaces");
  if (value_of(system, "/proc/sys/user/max_user_namespaces") == "0") {
    return off("user namespaces are switched off (user.max_user_namespaces is 0)");
  }
  if (value_of(system, "/proc/sys/kernel/unprivileged_userns_clone") == "0") {
    return off(
        "user namespaces are switched off for users (kernel.unprivileged_userns_clone is 0)");
  }
  if (value_of(system, "/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == "1") {
    return off(
        "AppArmor keeps user namespaces from this program "
        "(kernel.apparmor_restrict_unprivileged_userns is 1)");
  }
  return after_trial(system);
}

SandboxSystem this_system() {
  SandboxSystem system;
  system.environment = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  system.file = [](std::string_view path) -> std::optional<FileFacts> {
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    FileFacts facts;
    facts.regular = S_ISREG(st.st_mode);
    facts.executable = ::access(p.c_str(), X_OK) == 0;
    facts.setuid_root = st.st_uid == 0 && (st.st_mode & S_ISUID) != 0;
    return facts;
  };
  system.read = [](std::string_view path) -> std::optional<std::string> {
    UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // Enough for the switches and for the capability lines of a status file.
    std::string text(4096, '\0');
    size_t used = 0;
    while (used < text.size()) {
      const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    text.resize(used);
    return text;
  };
  system.real_uid = ::getuid();
  return system;
}

SandboxTrial SandboxTrial::start(const SandboxSystem& system) {
  SandboxTrial trial;
  if (system.file("/.flatpak-info")) return trial;
  SandboxSystem files_only = system;
  files_only.trial_failure = nullptr;
  if (decide_web_sandbox(files_only).sandbox == WebSandbox::Off) return trial;

  // The folder WebKit puts the proxy's sockets in, made as WebKit makes it
  // (GLib's runtime folder: $XDG_RUNTIME_DIR, else the cache folder).
  const std::string runtime = g_get_user_runtime_dir();
  const std::string proxies = runtime + "/webkitgtk";
  if (g_mkdir_with_parents(proxies.c_str(), 0700) != 0) {
    trial.early_ = "cannot make " + proxies + ": " + std::strerror(errno);
    return trial;
  }
  if (::faccessat(AT_FDCWD, proxies.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    trial.early_ = "cannot make files in " + proxies + ": " + std::strerror(errno);
    return trial;
  }
  process::SpawnOptions options;
  options.program = std::string(kBubblewrapPath);
  options.arguments = trial_arguments(runtime, proxies);
  options.standard_error = process::StreamMode::Pipe;
  options.parent_death = process::ParentDeath::Terminate;
  Result<process::Child> child = process::spawn(options);
  if (!child) {
    trial.early_ = "cannot run " + options.program + ": " + child.error().message;
    return trial;
  }
  trial.error_ = child->take_standard_error();
  trial.child_.emplace(std::move(*child));
  return trial;
}

// The moved-from trial holds no child: only one of the two may reap it.
SandboxTrial::SandboxTrial(SandboxTrial&& other) noexcept
    : child_(std::exchange(other.child_, std::nullopt)),
      error_(std::move(other.error_)),
      early_(std::exchange(other.early_, std::nullopt)) {}

SandboxTrial& SandboxTrial::operator=(SandboxTrial&& other) {
  if (this != &other) {
    end();
    child_ = std::exchange(other.child_, std::nullopt);
    error_ = std::move(other.error_);
    early_ = std::exchange(other.early_, std::nullopt);
  }
  return *this;
}

SandboxTrial::~SandboxTrial() { end(); }

void SandboxTrial::end() {
  error_ = UniqueFd();
  if (!child_) return;
  // Killed, it ends at once (its sandbox goes with it: bwrap is the init of
  // its process namespace).
  if (auto exited = child_->try_wait(); !exited || !*exited) {
    (void)child_->send_signal(SIGKILL);
    (void)child_->wait();
  }
  child_.reset();
}

// Reads what is there of the trial's standard error (its start only); the
// pipe is closed at its end or on an error.
void SandboxTrial::read_error(std::string& said) {
  char buffer[256];
  const ssize_t n = ::read(error_.get(), buffer, sizeof buffer);
  if (n > 0) {
    const size_t room = kTrialErrorBytes - std::min(said.size(), kTrialErrorBytes);
    said.append(buffer, std::min(static_cast<size_t>(n), room));
  } else if (n == 0 || errno != EINTR) {
    error_ = UniqueFd();
  }
}

std::optional<std::string> SandboxTrial::failure() {
  if (early_) return std::exchange(early_, std::nullopt);
  if (!child_) return std::nullopt;
  const process::Deadline deadline = process::Deadline::after(kTrialTimeout);
  std::string said;
  std::optional<process::WaitStatus> status;
  while (!status) {
    if (deadline.passed()) {
      end();
      return "it did not start within " + std::to_string(kTrialTimeout.count()) + " seconds";
    }
    // Read while it runs: a full pipe would hold it up.
    pollfd watch{error_.get(), POLLIN, 0};
    if (!error_) {
      process::sleep_for(std::chrono::milliseconds(2));
    } else if (::poll(&watch, 1, 5) > 0) {
      read_error(said);
    }
    if (auto exited = child_->try_wait(); exited && *exited) status = **exited;
  }
  // It has ended: only what is in the pipe already, without waiting (what
  // it left running could hold the pipe open).
  for (pollfd watch{error_.get(), POLLIN, 0}; error_ && ::poll(&watch, 1, 0) > 0;
       watch.fd = error_.get()) {
    read_error(said);
  }
  end();
  if (status->success()) return std::nullopt;
  if (std::string line = first_line(said); !line.empty()) return line;
  if (status->signaled()) return "it ended on signal " + std::to_string(status->signal());
  return "it ended with status " + std::to_string(status->exit_code());
}

std::string sandbox_off_notice(std::string_view product_name, const WebSandboxDecision& decision) {
  return std::string(product_name) + ": web pages run without WebKit's sandbox: " + decision.reason;
}

}  // namespace vq::shell::gtk
