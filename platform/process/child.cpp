#include "platform/process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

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

#if defined(__linux__)
// What a child started by fork needs, prepared beforehand: nothing is
// allocated between fork and exec.
struct ForkPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_directory = nullptr;  // null: ours
  int stream_sources[3] = {-1, -1, -1};     // -1: the null device
  SessionMode session = SessionMode::Inherit;
  int parent_death_signal = SIGTERM;
  pid_t parent = -1;
};

// In the child, between fork and exec: async-signal-safe calls only. A
// failure is written to error_fd as an errno value.
[[noreturn]] void exec_child(const ForkPlan& plan, int error_fd) noexcept {
  const auto fail = [error_fd](int code) {
    (void)!::write(error_fd, &code, sizeof code);
    ::_exit(127);
  };
  for (int stream = 0; stream < 3; ++stream) {
    int source = plan.stream_sources[stream];
    int opened = -1;
    if (source < 0) {
      // Not close-on-exec: it may land on `stream` itself, where it stays.
      opened = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened < 0) fail(errno);
      source = opened;
    }
    if (source != stream && ::dup2(source, stream) < 0) fail(errno);
    if (opened >= 0 && opened != stream) ::close(opened);
  }
  if (plan.working_directory && ::chdir(plan.working_directory) != 0) fail(errno);
  if (plan.session == SessionMode::NewSession && ::setsid() < 0) fail(errno);
  // Default dispositions for every signal, as posix_spawn gives the others;
  // all signals are still blocked (the starting thread blocks them all).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    (void)::sigaction(signal_number, &default_action, nullptr);
  }
  if (::prctl(PR_SET_PDEATHSIG, plan.parent_death_signal) != 0) fail(errno);
  // The parent ended before the signal was armed: run nothing.
  if (::getppid() != plan.parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail(errno);
  ::_exit(127);
}

Result<pid_t> fork_child(const ForkPlan& plan) {
  auto errors = make_pipe();
  if (!errors) return errors.take_error();
  const pid_t pid = ::fork();
  if (pid < 0) return Error::from_errno("fork", errno);
  if (pid == 0) exec_child(plan, errors->write_end.get());
  errors->write_end.reset();
  // End of file: the exec closed the child's copy (close-on-exec).
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(errors->read_end.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof code)) return pid;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return Error{Error::describe_errno(code), code};
}

// The kernel sends the parent-death signal when the thread that forked the
// child ends, not the process. Children that get it are therefore forked by
// this thread, which is started on first use and runs until the process
// ends; its signals are all blocked, so no handler runs on it (nor in a
// child before its dispositions are reset).
class ChildStarter {
 public:
  // Any thread; callers take turns. Blocks until the child has exec'd or
  // failed to.
  static Result<pid_t> start(const ForkPlan& plan) {
    ChildStarter* starter = instance();
    if (!starter) return Error::from_errno("start thread", EAGAIN);
    std::lock_guard turn(starter->turn_);
    std::unique_lock lock(starter->mutex_);
    starter->request_ = &plan;
    starter->answer_.reset();
    starter->changed_.notify_all();
    starter->changed_.wait(lock, [starter] { return starter->answer_.has_value(); });
    Result<pid_t> answer = std::move(*starter->answer_);
    starter->answer_.reset();
    return answer;
  }

 private:
  // Never destroyed: its thread runs until the process ends. None when the
  // thread could not be started (tried again on the next call).
  static ChildStarter* instance() {
    static std::mutex creating;
    static ChildStarter* made = nullptr;
    std::lock_guard lock(creating);
    if (made) return made;
    auto* starter = new ChildStarter;
    sigset_t all, previous;
    sigfillset(&all);
    // The new thread inherits the blocked set; this one gets its own back.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread([starter] { starter->serve(); }).detach();
      made = starter;
    } catch (const std::system_error&) {
      delete starter;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return made;
  }

  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return request_ != nullptr; });
      const ForkPlan* plan = std::exchange(request_, nullptr);
      lock.unlock();
      Result<pid_t> answer = fork_child(*plan);
      lock.lock();
      answer_.emplace(std::move(answer));
      changed_.notify_all();
    }
  }

  std::mutex turn_;  // one start at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  const ForkPlan* request_ = nullptr;
  std::optional<Result<pid_t>> answer_;
};
#endif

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
  for (const auto& argument : options.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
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
    auto child_end =
        above_standard_streams(std::move(child_reads ? pipe->read_end : pipe->write_end));
    if (!child_end) return child_end.take_error();
    auto own_end =
        above_standard_streams(std::move(child_reads ? pipe->write_end : pipe->read_end));
    if (!own_end) return own_end.take_error();
    child_ends[stream] = std::move(*child_end);
    (stream == 0   ? child.stdin_
     : stream == 1 ? child.stdout_
                   : child.stderr_) = std::move(*own_end);
  }

#if defined(__linux__)
  if (options.parent_death != ParentDeath::Nothing) {
    // posix_spawn cannot arm the parent-death signal: fork and exec.
    ForkPlan plan;
    plan.program = options.program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    if (options.working_directory) plan.working_directory = options.working_directory->c_str();
    for (int stream = 0; stream < 3; ++stream)
      plan.stream_sources[stream] = child_ends[stream].get();
    plan.session = options.session;
    plan.parent_death_signal = options.parent_death == ParentDeath::Kill ? SIGKILL : SIGTERM;
    plan.parent = ::getpid();
    Result<pid_t> pid = ChildStarter::start(plan);
    if (!pid) return pid.take_error();
    child.pid_ = *pid;
    return child;
  }
#endif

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
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid_;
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
