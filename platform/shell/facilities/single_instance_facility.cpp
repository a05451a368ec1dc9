// The single-instance core adapted to the window shell's builder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/unique_fd.h"
#include "platform/shell/facilities/single_instance.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

std::string working_directory_text() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The process's own command line, program name first, as the kernel keeps it.
std::vector<std::string> own_command_line() {
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return arguments;
}

class SingleInstanceFacility final : public Facility {
 public:
  SingleInstanceFacility(SingleInstanceCallback callback, SingleInstanceSettings settings)
      : callback_(std::move(callback)), settings_(std::move(settings)) {}

  Result<FacilityStart> on_build(const AppHandle& app) override {
    const fs::path path = settings_.socket_path.empty()
                              ? single_instance_socket_path(app.context().config.identifier)
                              : settings_.socket_path;
    InstanceMessage own{working_directory_text(), own_command_line()};
    auto on_message = [callback = callback_, app](InstanceMessage message) {
      if (callback)
        callback(app, std::move(message.arguments), std::move(message.working_directory));
    };
    auto started = start_single_instance(path, own, std::move(on_message), settings_.options);
    // A socket failure must not keep the application from starting.
    if (!started) return FacilityStart::Continue;
    switch (started->role) {
      case InstanceRole::HandedOver:
        return FacilityStart::EndProcess;
      case InstanceRole::FirstCopy:
        listener_ = std::move(started->listener);
        lifetime_lock_ = std::move(started->lifetime_lock);
        if (!started->notice.empty()) {
          std::fprintf(stderr, "%s: %s\n", app.context().config.product_name.c_str(),
                       started->notice.c_str());
        }
        return FacilityStart::Continue;
      case InstanceRole::Unguarded:
        return FacilityStart::Continue;
    }
    return FacilityStart::Continue;
  }

  void on_run_event(WindowHost&, const AppHandle&, const RunEvent& event) override {
    // The application is ending: a copy started from now on must not hand
    // over to it (its windows are gone) but wait until it has ended, which
    // the lifetime lock tells.
    if (event.kind != RunEventKind::Exit) return;
    // Started beside a copy that hung, this one holds no lifetime lock yet;
    // that copy is most likely gone by now.
    if (listener_ && !lifetime_lock_) {
      lifetime_lock_ = take_free_lifetime_lock(listener_->socket_path());
    }
    listener_.reset();
  }

 private:
  SingleInstanceCallback callback_;
  SingleInstanceSettings settings_;
  std::unique_ptr<InstanceListener> listener_;
  // Held until the facility goes, after the run callback has stopped what
  // the program started (or until the process ends, on the ways out that
  // skip that).
  UniqueFd lifetime_lock_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(SingleInstanceCallback callback,
                                                        SingleInstanceSettings settings) {
  return std::make_unique<SingleInstanceFacility>(std::move(callback), std::move(settings));
}

}  // namespace vq::shell
