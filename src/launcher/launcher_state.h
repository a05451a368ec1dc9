#pragma once
// LauncherState: what the launcher thread and the exit handling share, and
// the stop of the Orvanta when the application ends.
//
// Two fields, each behind its own mutex; the two mutexes are never held at
// the same time:
// - quitting: false until stop_child_process sets it, never set back.
// - the child slot: the running Orvanta (or none), and whether the slot is
//   still open for a child.
//
// Reaping. The child is reaped by exactly one party, the one that takes it
// out of the slot: the launcher thread, whose poll finds it exited and takes
// it out in the same hold of the child mutex (poll_child), or
// stop_child_process, which takes it out under that mutex before it signals
// and waits. Neither signals or waits for a child the other has reaped.
//
// No Orvanta outlives the application. After stop_child_process returns the
// process may end at any moment, with the launcher thread anywhere (it is
// never joined). So a child must never exist outside the slot once the stop
// has looked into it:
// - start_child spawns while holding the child mutex and stores the child in
//   the same hold, so there is no moment in which a started child is not in
//   the slot;
// - the stop closes the slot in the same hold in which it takes the child
//   out, and start_child refuses to start anything into a closed slot.
// Whatever the interleaving, either the stop's take comes after the store
// (it gets the child and stops it) or before it (the slot is closed and no
// child is started). The launcher also reads quitting before each start, to
// avoid a start that would be refused or stopped at once; that read is an
// early way out, not what the guarantee rests on. Quits during the PATH
// probe, the Node.js search or the pause between attempts are thereby all
// covered: the next start is refused.
//
// The Orvanta's output readers. A process the Orvanta started may hold its
// output pipes long after the Orvanta itself is gone, so the readers end
// with a ReadStop rather than only with their streams. The slot keeps that
// stop beside the child: the stop at exit requests it once it has reaped the
// child, so no reader (the launcher's own link search included) waits on
// such a process after a quit.
//
// A process that ends without stopping the child (killed, crashed) cannot
// rely on this: the child is started with the kernel's parent-death signal
// (SIGTERM), which platform/process ties to the process's end rather than
// to the launcher thread's.
//
// The login-shell probe. The probe's shell runs in a session of its own, so
// it leads a process group that holds whatever its start-up files start
// (unless that in turn leaves for a session of its own). Its group is kept in
// a third slot, ProbeSlot, with a mutex of its own that is never held with
// the other two: the probe ends the group before it reaps its shell, and the
// stop at exit ends it too, then closes the slot so that no probe starts
// after it. The group's id stays the probe's while the slot holds it, since
// the shell (its leader) is reaped only after it has been taken out.
//
// Ownership: created once by the entry point and shared (std::shared_ptr)
// with the setup step, the launcher thread and the exit handling. When the
// last reference goes, a child still held has its remaining pipe ends closed
// but is neither signalled nor waited for.

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/process/child.h"
#include "platform/process/read_stop.h"
#include "src/system/system.h"

namespace vq::launcher {

// After SIGTERM, how long the Orvanta has to end before SIGKILL.
inline constexpr std::chrono::milliseconds kStopGracePeriod{5000};
// Pause between two checks whether it has ended.
inline constexpr std::chrono::milliseconds kStopPollInterval{100};

// The login-shell probe's process group while the probe runs.
class ProbeSlot {
 public:
  ProbeSlot() = default;
  ProbeSlot(const ProbeSlot&) = delete;
  ProbeSlot& operator=(const ProbeSlot&) = delete;

  // Holding the slot's mutex: unless the slot is closed, spawns the probe's
  // shell with options, which must ask for a new session, and records its
  // group. A closed slot fails with ECANCELED and starts nothing. Launcher
  // thread.
  Result<process::Child> start(const process::SpawnOptions& options);

  // Holding the mutex: SIGKILL to the recorded group, if any, which is then
  // forgotten. The probe calls it on every way out, before it reaps its
  // shell. Launcher thread.
  void end_group();

  // Holding the mutex: closes the slot for good, and SIGKILL to the
  // recorded group, if any. The stop at exit. Any thread.
  void close();

 private:
  void end_group_locked();  // mutex_ held

  std::mutex mutex_;
  pid_t group_ = 0;  // 0: none
  bool closed_ = false;
};

class LauncherState {
 public:
  LauncherState() = default;
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  // Sets quitting (under its mutex). Any thread.
  void set_quitting();
  // Reads quitting (under its mutex). Any thread.
  bool quitting() const;

  // What start_child did.
  struct StartedChild {
    enum class Kind {
      Started,      // the child runs and is in the slot; its pipes are here
      StartFailed,  // spawn failed: `error` says why; nothing is in the slot
      SlotClosed,   // the application is ending: nothing was started
    };
    Kind kind = Kind::SlotClosed;
    Error error;
    UniqueFd standard_output;
    UniqueFd standard_error;
  };
  // Holding the child mutex: unless the slot is closed, spawns the child
  // with options and stores it with output_stop (the stop of its output
  // readers, if any), its output pipes taken out for the caller. The slot
  // must be empty. Launcher thread.
  StartedChild start_child(const process::SpawnOptions& options,
                           std::shared_ptr<process::ReadStop> output_stop = nullptr);

  // One poll of the child, in one hold of the child mutex.
  struct ChildPoll {
    enum class Kind {
      NoChild,  // the slot is empty: the stop at exit has taken the child
      Running,  // still running, or the non-blocking wait failed
      Exited,   // exited, reaped and taken out of the slot
    };
    Kind kind = Kind::NoChild;
    std::optional<process::WaitStatus> status;  // for Exited
  };
  // Launcher thread.
  ChildPoll poll_child();

  // The child as seen from outside, without reaping it, in one hold of the
  // child mutex.
  enum class ChildLook {
    Running,      // in the slot and running (or the check failed)
    Exited,       // exited: still in the slot unreaped, or taken out by
                  // poll_child (or never stored)
    TakenByStop,  // taken out by the stop at exit, which ends it
  };
  // Any thread.
  ChildLook look_at_child() const;

  // The running child with the stop of its output readers.
  struct RunningChild {
    process::Child child;
    std::shared_ptr<process::ReadStop> output_stop;  // may be null
  };
  // Takes the child out (if any) and closes the slot for good, in one hold
  // of the child mutex. Used by stop_child_process.
  std::optional<RunningChild> close_child_slot();

  // The login-shell probe's slot. Any thread.
  ProbeSlot& probe_slot() { return probe_; }

 private:
  ProbeSlot probe_;

  mutable std::mutex quitting_mutex_;
  bool quitting_ = false;

  mutable std::mutex child_mutex_;
  std::optional<RunningChild> child_;
  bool slot_closed_ = false;
  bool stop_took_child_ = false;
};

// Stops the Orvanta when the application ends: sets quitting, closes the
// probe's slot (which ends a probe that is running), takes the child out of
// the slot (closing it), sends SIGTERM to the child's pid
// alone, checks every kStopPollInterval whether it has ended and sends
// SIGKILL when it still runs after kStopGracePeriod (on system's clock),
// then waits for it without a time limit, and then stops its output readers
// (what the Orvanta started itself is left alone, whatever it holds).
// Returns at once when there is no child. Nothing is reported. Main thread (the exit event); blocks
// it for up to about 5 seconds. Safe to call again.
void stop_child_process(LauncherState& state, const System& system);

}  // namespace vq::launcher
