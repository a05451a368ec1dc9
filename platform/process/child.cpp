#include "platform/process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#if defined(__APPLE__)
#include <crt_externs.h>
#else
extern char** environ;
#endif

namespace vq::process {
namespace {

char** current_environment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Moves fd above the standard streams, so that handing it to the child as
// one of them is always a real dup2 (which clears close-on-exec in the copy).
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return Error::from_errno("fcntl", errno);
  return UniqueFd(moved);
}

// RAII for the two posix_spawn records.
struct SpawnRecords {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnRecords() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

bool WaitStatus::exited() const { return WIFEXITED(raw_); }
int WaitStatus::exit_code() const { return WEXITSTATUS(raw_); }
bool WaitStatus::signaled() const { return WIFSIGNALED(raw_); }
int WaitStatus::signal() const { return WTERMSIG(raw_); }
bool WaitStatus::core_dumped() const {
#ifdef WCOREDUMP
  return WIFSIGNALED(raw_) && WCOREDUMP(raw_);
#else
  return false;
#endif
}

Result<Pipe> make_pipe() {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here; posix_spawn below uses POSIX_SPAWN_CLOEXEC_DEFAULT, so a
  // concurrent start cannot leak these before the flags are set.
  if (::pipe(fds) != 0) return Error::from_errno("pipe", errno);
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno("pipe", errno);
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<Child> spawn(const SpawnOptions& options) {
  const auto invalid = [] { return Error::from_errno("spawn", EINVAL); };
  if (holds_nul(options.program)) return invalid();
  for (const auto& argument : options.arguments)
    if (holds_nul(argument)) return invalid();
  if (options.working_directory && holds_nul(*options.working_directory)) return invalid();

  // argv and envp are built before the start: nothing is allocated in the
  // child.
  std::vector<char*> argv;
  argv.reserve(options.arguments.size() + 2);
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::string replacement;
  std::vector<char*> envp;
  {
    std::string_view name;
    if (options.replaced_variable) {
      const auto& variable = *options.replaced_variable;
      if (variable.name.empty() || variable.name.find('=') != std::string::npos ||
          holds_nul(variable.name) || holds_nul(variable.value))
        return invalid();
      name = variable.name;
      replacement = variable.name + "=" + variable.value;
    }
    bool replaced = false;
    for (char** entry = current_environment(); entry && *entry; ++entry) {
      const std::string_view text(*entry);
      if (!name.empty() && text.size() > name.size() && text.starts_with(name) &&
          text[name.size()] == '=') {
        if (!replaced) envp.push_back(replacement.data());
        replaced = true;
        continue;
      }
      envp.push_back(*entry);
    }
    if (!name.empty() && !replaced) envp.push_back(replacement.data());
    envp.push_back(nullptr);
  }

  Child child;
  // The child's ends of its pipes; closed here once the child has its copies.
  UniqueFd child_ends[3];
  const StreamMode modes[3] = {options.standard_input, options.standard_output,
                               options.standard_error};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] != StreamMode::Pipe) continue;
    auto pipe = make_pipe();
    if (!pipe) return pipe.take_error();
    const bool child_reads = stream == STDIN_FILENO;
    auto child_end = above_standard_streams(std::move(child_reads ? pipe->read_end : pipe->write_end));
    if (!child_end) return child_end.take_error();
    auto own_end = above_standard_streams(std::move(child_reads ? pipe->write_end : pipe->read_end));
    if (!own_end) return own_end.take_error();
    child_ends[stream] = std::move(*child_end);
    (stream == 0 ? child.stdin_ : stream == 1 ? child.stdout_ : child.stderr_) = std::move(*own_end);
  }

  SpawnRecords records;
  int rc = posix_spawn_file_actions_init(&records.actions);
  if (rc != 0) return Error::from_errno("posix_spawn_file_actions_init", rc);
  records.actions_ready = true;
  rc = posix_spawnattr_init(&records.attributes);
  if (rc != 0) return Error::from_errno("posix_spawnattr_init", rc);
  records.attributes_ready = true;

  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StreamMode::Pipe) {
      rc = posix_spawn_file_actions_adddup2(&records.actions, child_ends[stream].get(), stream);
    } else {
      rc = posix_spawn_file_actions_addopen(&records.actions, stream, "/dev/null",
                                            stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc != 0) return Error::from_errno("posix_spawn_file_actions", rc);
  }
  if (options.working_directory) {
    rc = posix_spawn_file_actions_addchdir_np(&records.actions, options.working_directory->c_str());
    if (rc != 0) return Error::from_errno("posix_spawn_file_actions_addchdir_np", rc);
  }

  // The child starts with no blocked signal and default dispositions, whatever
  // this process (or a library in it) has set up for itself.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.session == SessionMode::NewSession) flags |= POSIX_SPAWN_SETSID;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  posix_spawnattr_setsigmask(&records.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&records.attributes, &all_signals);
  rc = posix_spawnattr_setflags(&records.attributes, flags);
  if (rc != 0) return Error::from_errno("posix_spawnattr_setflags", rc);

  // posix_spawn reports a failed exec (and a failed chdir) as its result; the
  // failed child has then been reaped already.
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, options.program.c_str(), &records.actions, &records.attributes,
                     argv.data(), envp.data());
  if (rc != 0) return Error{Error::describe_errno(rc), rc};
  child.pid_ = pid;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() = default;

void Child::release_pipes() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

Result<std::optional<WaitStatus>> Child::try_wait() {
  if (status_) return std::optional<WaitStatus>(*status_);
  if (pid_ <= 0) return Error::from_errno("waitpid", ECHILD);
  for (;;) {
    int raw = 0;
    const pid_t result = ::waitpid(pid_, &raw, WNOHANG);
    if (result == pid_) {
      status_ = WaitStatus(raw);
      return std::optional<WaitStatus>(*status_);
    }
    if (result == 0) return std::optional<WaitStatus>();
    if (errno != EINTR) return Error::from_errno("waitpid", errno);
  }
}

Result<WaitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Error::from_errno("waitpid", ECHILD);
  for (;;) {
    int raw = 0;
    const pid_t result = ::waitpid(pid_, &raw, 0);
    if (result == pid_) {
      status_ = WaitStatus(raw);
      return *status_;
    }
    if (result < 0 && errno != EINTR) return Error::from_errno("waitpid", errno);
  }
}

Result<bool> Child::has_exited() const {
  if (status_) return true;
  if (pid_ <= 0) return Error::from_errno("waitid", ECHILD);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid_;
    if (errno != EINTR) return Error::from_errno("waitid", errno);
  }
}

Result<void> send_signal_to_group(pid_t group, int signal) {
  // 0 and 1 would name this process's own group and every process.
  if (group <= 1) return Error::from_errno("kill", ESRCH);
  if (::kill(-group, signal) != 0) return Error::from_errno("kill", errno);
  return success();
}

Result<void> Child::send_signal(int signal) const {
  if (status_ || pid_ <= 0) return Error::from_errno("kill", ESRCH);
  if (::kill(pid_, signal) != 0) return Error::from_errno("kill", errno);
  return success();
}

}  // namespace vq::process
