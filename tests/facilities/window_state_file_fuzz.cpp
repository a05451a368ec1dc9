// libFuzzer target for the window-state file, which anything with the
// user's rights can have left in any shape:
// - any text reads as the entries a reference reading of the same JSON
//   keeps, each within its bounds; what is read writes out and reads back
//   the same, and writing that again gives the same text;
// - states made of the input (in bounds or not) write out and read back as
//   exactly those in bounds.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target window_state_file_fuzz
//   mkdir -p build/fuzz/window-state-corpus
//   build/fuzz/tests/facilities/window_state_file_fuzz -max_total_time=300 -timeout=10 \
//       build/fuzz/window-state-corpus tests/facilities/fuzz/window_state_file
//
// A crash or a broken property leaves crash-<sha1> in the working directory;
// its input then becomes a case in window_state_test.cpp.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"
#include "platform/shell/facilities/window_state_file.h"

namespace {

using vq::shell::WindowGeometry;
using vq::shell::WindowStates;
using Json = nlohmann::json;

constexpr int64_t kLimit = 1'000'000;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "property broken: %s: %.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// A JSON integer within [least, most], or nothing.
std::optional<int64_t> integer(const Json& entry, const char* name, int64_t least, int64_t most) {
  if (!entry.contains(name)) return std::nullopt;
  const Json& value = entry.at(name);
  int64_t number;
  if (value.type() == Json::value_t::number_integer) {
    number = value.get<int64_t>();
  } else if (value.type() == Json::value_t::number_unsigned) {
    const auto big = value.get<uint64_t>();
    if (big > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    number = static_cast<int64_t>(big);
  } else {
    return std::nullopt;
  }
  if (number < least || number > most) return std::nullopt;
  return number;
}

std::optional<bool> flag(const Json& entry, const char* name) {
  if (!entry.contains(name) || !entry.at(name).is_boolean()) return std::nullopt;
  return entry.at(name).get<bool>();
}

// The file's rules applied to a document read by the JSON library alone.
WindowStates reference_states(std::string_view text) {
  WindowStates states;
  if (text.find('\0') != std::string_view::npos) return states;
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.type() != Json::value_t::object) return states;
  for (auto member = document.begin(); member != document.end(); ++member) {
    const Json& entry = member.value();
    if (entry.type() != Json::value_t::object) continue;
    const auto x = integer(entry, "x", -kLimit, kLimit), y = integer(entry, "y", -kLimit, kLimit);
    const bool no_position = !entry.contains("x") && !entry.contains("y");
    const auto width = integer(entry, "width", 0, kLimit);
    const auto height = integer(entry, "height", 0, kLimit);
    const auto maximized = flag(entry, "maximized"), visible = flag(entry, "visible");
    const auto decorated = flag(entry, "decorated"), fullscreen = flag(entry, "fullscreen");
    if (!(no_position || (x && y)) || !width || !height || !maximized || !visible || !decorated ||
        !fullscreen) {
      continue;
    }
    WindowGeometry state;
    state.has_position = !no_position;
    state.x = no_position ? 0 : static_cast<int>(*x);
    state.y = no_position ? 0 : static_cast<int>(*y);
    state.width = static_cast<int>(*width);
    state.height = static_cast<int>(*height);
    state.maximized = *maximized;
    state.visible = *visible;
    state.decorated = *decorated;
    state.fullscreen = *fullscreen;
    states.emplace(member.key(), state);
  }
  return states;
}

bool in_bounds(const WindowGeometry& state) {
  const auto within = [](int value, int64_t least) { return value >= least && value <= kLimit; };
  return within(state.x, -kLimit) && within(state.y, -kLimit) && within(state.width, 0) &&
         within(state.height, 0) && (state.has_position || (state.x == 0 && state.y == 0));
}

void check_written_form(const WindowStates& states, std::string_view origin) {
  const std::string text = vq::shell::format_window_states(states);
  if (vq::shell::parse_window_states(text) != states) {
    fail("written states read back differently", origin);
  }
  if (vq::shell::format_window_states(vq::shell::parse_window_states(text)) != text) {
    fail("writing is not stable", origin);
  }
}

int any_int(FuzzedDataProvider& input) { return input.ConsumeIntegral<int>(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The input as a file.
  const WindowStates states = vq::shell::parse_window_states(text);
  if (states != reference_states(text)) fail("entries differ from the reference reading", text);
  for (const auto& [label, state] : states) {
    if (!in_bounds(state)) fail("an entry out of bounds", text);
  }
  check_written_form(states, text);

  // States made of the input: those in bounds come back, the others not.
  FuzzedDataProvider input(data, size);
  WindowStates made, expected;
  while (input.remaining_bytes() > 0) {
    std::string label = input.ConsumeRandomLengthString(16);
    // The program's own labels are UTF-8; others are written lossily.
    if (!vq::utf8::is_valid(label)) continue;
    WindowGeometry state;
    const bool wild = input.ConsumeBool();
    state.has_position = input.ConsumeBool();
    if (wild) {
      state.x = state.has_position ? any_int(input) : 0;
      state.y = state.has_position ? any_int(input) : 0;
      state.width = any_int(input);
      state.height = any_int(input);
    } else {
      if (state.has_position) {
        state.x = input.ConsumeIntegralInRange<int>(-kLimit, kLimit);
        state.y = input.ConsumeIntegralInRange<int>(-kLimit, kLimit);
      }
      state.width = input.ConsumeIntegralInRange<int>(0, kLimit);
      state.height = input.ConsumeIntegralInRange<int>(0, kLimit);
    }
    state.maximized = input.ConsumeBool();
    state.visible = input.ConsumeBool();
    state.decorated = input.ConsumeBool();
    state.fullscreen = input.ConsumeBool();
    made[label] = state;
    if (in_bounds(state)) {
      expected[label] = state;
    } else {
      expected.erase(label);
    }
  }
  const std::string written = vq::shell::format_window_states(made);
  if (vq::shell::parse_window_states(written) != expected) {
    fail("made states read back wrongly", written);
  }
  check_written_form(expected, written);
  return 0;
}
