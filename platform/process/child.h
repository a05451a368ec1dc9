#pragma once
// Starting child processes and keeping track of them (POSIX: Linux, macOS).
//
// Every descriptor this module creates is close-on-exec in this process, so
// a child started on another thread at the same moment inherits none of
// them; the child gets only its three standard streams.
//
// A Child is a move-only handle owned by one party at a time; it is not
// itself thread-safe (guard it with a mutex when threads share it). Waiting
// is always for the child's own pid, never for "any child": other code in
// this process (the web engine) has children of its own.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace vq::process {

enum class StreamMode {
  Null,  // the null device
  Pipe,  // a pipe to this process; its end is left in the Child
};

enum class SessionMode {
  Inherit,     // the child stays in this process's session and group
  NewSession,  // setsid(): no controlling terminal, its own process group
};

// What the child gets when this process ends, however it ends (SIGKILL, a
// crash, an exit that stopped nothing). Only the child itself: the processes
// it starts get nothing.
enum class ParentDeath {
  Nothing,
  // SIGTERM from the kernel (Linux; elsewhere the same as Nothing). The
  // kernel sends it when the *thread* that started the child ends, so such
  // children are started by a thread of this module that lives as long as
  // the process; the calling thread may end at any time. A process that
  // ends between the start and the child's exec is noticed by the child,
  // which then runs nothing.
  Terminate,
  // The same with SIGKILL: for a helper of ours that has nothing to save.
  Kill,
};

struct EnvironmentVariable {
  std::string name;
  std::string value;
};

struct SpawnOptions {
  // Path of the program, executed as given (no search along PATH). It is
  // also the child's argv[0].
  std::string program;
  // The arguments after argv[0].
  std::vector<std::string> arguments;
  // The child's environment is this process's environment at the moment of
  // the start, with this one variable set (replaced or added) when given.
  std::optional<EnvironmentVariable> replaced_variable;
  // The child's working directory; this process's when not given.
  std::optional<std::string> working_directory;
  StreamMode standard_input = StreamMode::Null;
  StreamMode standard_output = StreamMode::Null;
  StreamMode standard_error = StreamMode::Null;
  SessionMode session = SessionMode::Inherit;
  ParentDeath parent_death = ParentDeath::Nothing;
};

// How a reaped child ended: the raw status from waitpid.
class WaitStatus {
 public:
  explicit WaitStatus(int raw) : raw_(raw) {}
  int raw() const { return raw_; }
  bool exited() const;
  int exit_code() const;  // valid when exited()
  bool signaled() const;
  int signal() const;  // valid when signaled()
  bool core_dumped() const;
  // Exited with code 0.
  bool success() const { return exited() && exit_code() == 0; }

 private:
  int raw_;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes the pipe ends still held. The process is neither signalled nor
  // waited for: whoever must reap it does so before letting go.
  ~Child();

  pid_t pid() const { return pid_; }

  // The pipe ends, for whoever reads or writes them. Each can be taken once;
  // later calls give an invalid descriptor.
  UniqueFd take_standard_input() { return std::move(stdin_); }
  UniqueFd take_standard_output() { return std::move(stdout_); }
  UniqueFd take_standard_error() { return std::move(stderr_); }
  // Closes whatever pipe ends are still held.
  void release_pipes();

  // Without blocking: the status when the child has exited (reaping it), none
  // while it runs. A child already reaped gives its recorded status.
  Result<std::optional<WaitStatus>> try_wait();
  // Blocks until the child has exited and reaps it. A child already reaped
  // gives its recorded status.
  Result<WaitStatus> wait();
  // Without blocking and without reaping: whether the child has exited. An
  // exited child stays unreaped (its pid, and the id of a process group it
  // leads, stay its own) until try_wait or wait reaps it.
  Result<bool> has_exited() const;
  // The status recorded when the child was reaped.
  std::optional<WaitStatus> status() const { return status_; }

  // Sends signal to the child's pid alone (not its group). Refused once the
  // child has been reaped, since its pid may then belong to another process.
  Result<void> send_signal(int signal) const;

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  Child() = default;

  pid_t pid_ = -1;
  std::optional<WaitStatus> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Sends signal to every process of the process group `group` (a child
// started with SessionMode::NewSession leads a group whose id is its pid).
// The caller makes sure that the id is still that group's: the child that
// leads it must not have been reaped yet.
Result<void> send_signal_to_group(pid_t group, int signal);

// Starts the child. Fails with the operating system's error (Error::os_error
// set) when the program cannot be executed, the working directory cannot be
// entered or a resource runs out; in that case no process is left behind.
Result<Child> spawn(const SpawnOptions& options);

// Both ends of a new pipe, each close-on-exec.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};
Result<Pipe> make_pipe();

}  // namespace vq::process
