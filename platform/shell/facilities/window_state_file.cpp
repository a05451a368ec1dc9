/*
 * Reads and writes the window-state JSON file. load_window_states opens the file and bounds its
 * size; parse_window_states turns the text into a label-to-geometry map through read_entry and its
 * field readers; save_window_states formats the map and hands it to an atomic write after creating
 * any missing folders. An entry is kept only when every field has the expected JSON type and lies
 * in its range, so one bad entry loses that window's state alone.
 */
#include "platform/shell/facilities/window_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/base/unique_fd.h"
#include "platform/fs/atomic_file.h"

namespace vq::shell {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Text longer than this (4 MiB) counts as a broken file and is not parsed.
constexpr size_t kMaxFileBytes = size_t{4} << 20;
constexpr int64_t kMaxCoordinate = 1'000'000;

// Accepts only a JSON integer within [min, max]; on false, *out keeps what it held. A JSON number
// stored as unsigned is compared with max before the cast, so a value such as 2^63 is rejected
// instead of wrapping to a negative int64_t.
bool read_int(const Json& entry, const char* name, int64_t min, int64_t max, int* out) {
  const auto found = entry.find(name);
  if (found == entry.end() || !found->is_number_integer()) return false;
  int64_t value;
  if (found->is_number_unsigned()) {
    const uint64_t unsigned_value = found->get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(max)) return false;
    value = static_cast<int64_t>(unsigned_value);
  } else {
    value = found->get<int64_t>();
  }
  // This check covers the signed path: for example, a width of -5 against min 0 fails here.
  if (value < min || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

// Only a JSON boolean is taken as a flag; a number 0 or 1 makes the entry fail.
bool read_bool(const Json& entry, const char* name, bool* out) {
  const auto found = entry.find(name);
  if (found == entry.end() || !found->is_boolean()) return false;
  *out = found->get<bool>();
  return true;
}

// Both coordinates, or neither (no position known).
bool read_position(const Json& entry, WindowGeometry* state) {
  // Presence is tested rather than read. When exactly one coordinate is present, has_position is
  // set and the missing one fails read_int, which drops the whole entry.
  const bool has_x = entry.contains("x"), has_y = entry.contains("y");
  if (!has_x && !has_y) {
    state->x = state->y = 0;
    state->has_position = false;
    return true;
  }
  state->has_position = true;
  return read_int(entry, "x", -kMaxCoordinate, kMaxCoordinate, &state->x) &&
         read_int(entry, "y", -kMaxCoordinate, kMaxCoordinate, &state->y);
}

// Stops at the first missing or ill-typed member. state may then be partly filled, but
// parse_window_states discards it.
bool read_entry(const Json& entry, WindowGeometry* state) {
  return entry.is_object() && read_position(entry, state) &&
         read_int(entry, "width", 0, kMaxCoordinate, &state->width) &&
         read_int(entry, "height", 0, kMaxCoordinate, &state->height) &&
         read_bool(entry, "maximized", &state->maximized) &&
         read_bool(entry, "visible", &state->visible) &&
         read_bool(entry, "decorated", &state->decorated) &&
         read_bool(entry, "fullscreen", &state->fullscreen);
}

// Creates every missing folder of path with mode 0700; existing ones are left
// as they are.
Result<void> make_private_folders(const fs::path& path) {
  // Builds the path one component at a time, so for "a/b/c" mkdir is called on "a", then "a/b",
  // then "a/b/c". Components that already exist give EEXIST and are passed over, including a
  // leading "/".
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error::from_errno("cannot create " + prefix.string(), errno);
    }
  }
  return success();
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  // The parser would take a NUL byte for the end of the text; a file with
  // NUL bytes in it is damaged (a crash can leave a zero-filled tail).
  if (text.find('\0') != std::string_view::npos) return states;
  // With exceptions off, a syntax error yields a discarded value. That value is not an object, so
  // the next line returns the empty map.
  const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    WindowGeometry state;
    if (read_entry(entry, &state)) states.emplace(label, state);
  }
  return states;
}

std::string format_window_states(const WindowStates& states) {
  Json document = Json::object();
  for (const auto& [label, state] : states) {
    Json entry = Json{{"width", state.width},         {"height", state.height},
                      {"maximized", state.maximized}, {"visible", state.visible},
                      {"decorated", state.decorated}, {"fullscreen", state.fullscreen}};
    // Leaving both keys out is what read_position reads back as has_position false, so formatting
    // and parsing round-trip an unknown position.
    if (state.has_position) {
      entry["x"] = state.x;
      entry["y"] = state.y;
    }
    document[label] = std::move(entry);
  }
  // Labels are the program's own; should one not be UTF-8, it is written
  // with replacement characters instead of failing.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

WindowStates load_window_states(const fs::path& file) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the start.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // A missing or unopenable file counts as no saved state.
  if (!fd) return {};
  struct stat status {};
  // The type is checked on the opened descriptor, not on the name, so the file checked is the one
  // that is read.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR discards everything read so far.
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after each append, so at most one buffer beyond the limit is read before the text is
    // dropped.
    if (text.size() > kMaxFileBytes) return {};
  }
  return parse_window_states(text);
}

Result<void> save_window_states(const fs::path& file, const WindowStates& states) {
  fs::path folder = file.parent_path();
  // A bare file name has an empty parent; "." lets make_private_folders run mkdir on the current
  // folder, which gives EEXIST and is passed over.
  if (folder.empty()) folder = ".";
  if (auto made = make_private_folders(folder); !made) return made;

  return vq::fs::write_file_atomically(file.string(), format_window_states(states));
}

}  // namespace vq::shell
