#include "platform/shell/gtk/web_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/unique_fd.h"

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
  if (system.file(kBubblewrapPath)->setuid_root) return {};

  if (system.real_uid == 0) {
    // Sets that cannot be read are left to bwrap: unknown, not absent.
    if (bwrap_gets_sys_admin(system) == false) {
      return off("running as root without the CAP_SYS_ADMIN capability that bubblewrap needs");
    }
    return {};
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
  return {};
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

std::string sandbox_off_notice(std::string_view product_name, const WebSandboxDecision& decision) {
  return std::string(product_name) + ": web pages run without WebKit's sandbox: " + decision.reason;
}

}  // namespace vq::shell::gtk
