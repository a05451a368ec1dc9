#pragma once
// The search path: the ordered, colon-joined list of folders in which
// `node` is sought and which the Orvanta receives as its PATH. Built once
// per launch, on the launcher thread, from (in this order) the login
// shell's PATH, this process's PATH, five tool folders in the home folder,
// the newest version folder under ~/.nvm/versions/node and four fixed
// folders. Nothing here reports a failure: a source that cannot deliver
// adds nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/launcher/launcher_state.h"
#include "src/system/system.h"

namespace vq::launcher {

// How long the login shell may take before it is killed.
inline constexpr std::chrono::milliseconds kLoginShellDeadline{4000};
// Pause between two checks whether the login shell has exited (the probe
// reads its output meanwhile).
inline constexpr std::chrono::milliseconds kLoginShellPollInterval{50};
// The most of the login shell's output that is kept: a shell whose start-up
// files print more before the PATH gives none.
inline constexpr std::size_t kMaxLoginShellOutput = 1024 * 1024;
// The login shell when SHELL is unset or not valid UTF-8.
inline constexpr std::string_view kFallbackLoginShell = "/bin/zsh";
// Wraps the login shell's PATH in its output.
inline constexpr std::string_view kPathMarker = "__VLPATH__";
// The command the login shell runs: printf '__VLPATH__%s__VLPATH__' "$PATH"
inline constexpr std::string_view kPathProbeCommand = R"(printf '__VLPATH__%s__VLPATH__' "$PATH")";

inline constexpr std::string_view kHomeToolFolders[] = {".local/bin", ".volta/bin", ".bun/bin",
                                                        ".npm-global/bin", ".velmora/local"};

// Asks the user's login shell (system's SHELL, else /bin/zsh) for its PATH: runs it
// with "-ilc" and the probe command in a session of its own (so an
// interactive shell cannot take this application's terminal), started
// through slot, with SIGKILL as its parent-death signal (so it dies with this
// process), its output piped and read while it runs (at most
// kMaxLoginShellOutput kept). The PATH is taken as soon as the output holds
// both markers, and the output up to the end of the second must be valid
// UTF-8. Once the shell has exited, only what its pipe holds counts: the
// end of the pipe, which a process its start-up files left may hold, is
// never waited for. A shell that prints no PATH ends the probe at
// kLoginShellDeadline (on system's clock). On every way out, the shell's
// whole process group (the shell, if it still runs, and whatever its
// start-up files left in it) gets SIGKILL, and the shell is reaped. Gives
// the text between the first two markers, or none (also when the slot is
// closed).
std::optional<std::string> probe_login_path(const System& system, ProbeSlot& slot);

// Appends folder unless it is empty or already listed (byte for byte).
void add_candidate(std::vector<std::string>& candidates, std::string_view folder);

// A version folder name read as numbers: leading "v"s removed, split at ".",
// each piece that reads as an unsigned 64-bit decimal (optional "+") kept.
using VersionKey = std::vector<std::uint64_t>;
VersionKey version_key(std::string_view folder_name);

// "<versions folder>/<newest entry>/bin" for the versions folder
// ".nvm/versions/node" in home_text (listed through system), or none when it
// lists no entry. The
// first entry listed wins among equal keys; a later one only replaces it
// with a strictly greater key.
std::optional<std::string> newest_nvm_bin(const System& system, std::string_view home_text);

// The search path text: the login PATH's folders, PATH's, the home folders,
// the newest ~/.nvm version's bin, then system's fixed folders (never empty
// with the real fixed folders). SHELL, PATH and HOME are system's.
// The probe runs through slot.
std::string build_search_path(const System& system, ProbeSlot& slot);

}  // namespace vq::launcher
