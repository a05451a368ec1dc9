#include "src/launcher/search_path.h"

#include <signal.h>

#include <limits>

#include "platform/base/utf8.h"
#include "platform/process/child.h"
#include "platform/process/pipe_read.h"

namespace vq::launcher {
namespace {

// Calls visit with each piece of text between separators, empty pieces
// included.
template <class Visit>
void for_each_piece_of(std::string_view text, char separator, Visit&& visit) {
  for (;;) {
    const auto at = text.find(separator);
    visit(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::uint64_t> read_unsigned(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// What the login shell printed so far: none while it lacks the second
// marker; then the text between the first two markers, or none when the
// output up to the end of the second marker is not valid UTF-8.
std::optional<std::optional<std::string>> login_path_in(std::string_view printed) {
  const auto first = printed.find(kPathMarker);
  if (first == std::string_view::npos) return std::nullopt;
  const auto start = first + kPathMarker.size();
  const auto second = printed.find(kPathMarker, start);
  if (second == std::string_view::npos) return std::nullopt;
  // What follows the second marker may still be arriving: it is not judged.
  if (!utf8::is_valid(printed.substr(0, second + kPathMarker.size())))
    return std::optional<std::string>();
  return std::optional<std::string>(std::string(printed.substr(start, second - start)));
}

}  // namespace

std::optional<std::string> probe_login_path(const System& system, ProbeSlot& slot) {
  process::SpawnOptions options;
  options.program = std::string(kFallbackLoginShell);
  if (auto shell = system.environment("SHELL"); shell && utf8::is_valid(*shell))
    options.program = *shell;
  options.arguments = {"-ilc", std::string(kPathProbeCommand)};
  options.standard_output = process::StreamMode::Pipe;
  options.session = process::SessionMode::NewSession;
  // Should this process die during the probe, the shell goes with it.
  options.parent_death = process::ParentDeath::Kill;

  auto child = slot.start(options);
  if (!child) return std::nullopt;
  const auto deadline = system.deadline_after(kLoginShellDeadline);
  const UniqueFd output = child->take_standard_output();
  // On every way out: the group ends while its leader is unreaped, then the
  // leader is reaped.
  struct EndProbe {
    ProbeSlot& slot;
    process::Child& shell;
    ~EndProbe() {
      slot.end_group();
      (void)shell.wait();
    }
  } end_probe{slot, *child};

  // Read while the shell runs: start-up files that print a lot would
  // otherwise block it, and the PATH is there as soon as both markers are.
  // Neither the shell's exit nor the end of the pipe is waited for: a
  // process its start-up files left behind may hold the pipe for good.
  std::string printed;
  for (;;) {
    auto exited = child->has_exited();
    if (!exited) return std::nullopt;
    // Once the shell has exited, only what the pipe already holds counts.
    const auto wait =
        *exited ? std::chrono::milliseconds(0)
                : std::min(kLoginShellPollInterval,
                           std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()));
    auto chunk =
        process::read_some_within(output, printed, kMaxLoginShellOutput - printed.size(), wait);
    if (!chunk) return std::nullopt;
    if (auto login_path = login_path_in(printed)) return *login_path;
    if (*chunk == process::PipeChunk::EndOfStream || printed.size() >= kMaxLoginShellOutput)
      return std::nullopt;
    if (*exited ? *chunk == process::PipeChunk::Nothing : system.passed(deadline))
      return std::nullopt;
  }
}

void add_candidate(std::vector<std::string>& candidates, std::string_view folder) {
  if (folder.empty()) return;
  for (const auto& listed : candidates)
    if (listed == folder) return;
  candidates.emplace_back(folder);
}

VersionKey version_key(std::string_view folder_name) {
  const std::string text = utf8::to_text_lossy(folder_name);
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  VersionKey key;
  for_each_piece_of(rest, '.', [&](std::string_view piece) {
    if (auto number = read_unsigned(piece)) key.push_back(*number);
  });
  return key;
}

std::optional<std::string> newest_nvm_bin(const System& system, std::string_view home_text) {
  std::string versions(home_text);
  if (!versions.empty() && versions.back() != '/') versions += '/';
  versions += ".nvm/versions/node";

  auto names = system.list_folder(versions);
  if (!names) return std::nullopt;
  const std::string* chosen = nullptr;
  VersionKey chosen_key;
  for (const auto& name : *names) {
    VersionKey key = version_key(name);
    if (!chosen || key > chosen_key) {
      chosen = &name;
      chosen_key = std::move(key);
    }
  }
  if (!chosen) return std::nullopt;
  return versions + "/" + utf8::to_text_lossy(*chosen) + "/bin";
}

std::string build_search_path(const System& system, ProbeSlot& slot) {
  std::vector<std::string> candidates;
  const auto add_each = [&](std::string_view list) {
    for_each_piece_of(list, ':',
                      [&](std::string_view folder) { add_candidate(candidates, folder); });
  };
  if (auto login_path = probe_login_path(system, slot)) add_each(*login_path);
  if (auto own_path = system.environment("PATH"); own_path && utf8::is_valid(*own_path))
    add_each(*own_path);
  if (auto home = system.environment("HOME")) {
    const std::string home_text = utf8::to_text_lossy(*home);
    for (const auto name : kHomeToolFolders)
      add_candidate(candidates, home_text + "/" + std::string(name));
    if (auto nvm_bin = newest_nvm_bin(system, home_text)) add_candidate(candidates, *nvm_bin);
  }
  for (const auto& folder : system.fixed_folders()) add_candidate(candidates, folder);

  std::string joined;
  for (const auto& folder : candidates) {
    if (!joined.empty()) joined += ':';
    joined += folder;
  }
  return joined;
}

}  // namespace vq::launcher
