// libFuzzer target for the single-instance message, which a later copy of
// the application (or anything else that reaches the socket) sends:
// - any bytes taken as a body: decoded as a plain reference decoder decodes
//   them, and a decoded message encodes back to exactly those bytes (the
//   wire form has one spelling per message);
// - any 8 bytes taken as a header: accepted exactly when the magic matches
//   and the length is within the bound;
// - a message made of the input (split at its first byte): encodes, and its
//   header and body read back to the same message.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target instance_message_fuzz
//   mkdir -p build/fuzz/instance-message-corpus
//   build/fuzz/tests/facilities/instance_message_fuzz -max_total_time=300 -timeout=10 \
//       build/fuzz/instance-message-corpus tests/facilities/fuzz/instance_message
//
// A crash or a broken property leaves crash-<sha1> in the working directory;
// its input then becomes a case in single_instance_test.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/facilities/instance_message.h"

namespace {

using vq::shell::InstanceMessage;
namespace wire = vq::shell::instance_wire;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

uint32_t big_endian(std::string_view four) {
  uint32_t value = 0;
  for (const char c : four.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

std::string u32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The body grammar read front to back, one field at a time.
std::optional<InstanceMessage> reference_decode(std::string_view body) {
  std::size_t pos = 0;
  const auto number = [&](uint32_t* value) {
    if (body.size() - pos < 4) return false;
    *value = big_endian(body.substr(pos));
    pos += 4;
    return true;
  };
  const auto text = [&](std::string* out) {
    uint32_t length = 0;
    if (!number(&length) || body.size() - pos < length) return false;
    *out = body.substr(pos, length);
    pos += length;
    return true;
  };
  InstanceMessage message;
  uint32_t count = 0;
  if (!text(&message.working_directory) || !number(&count)) return std::nullopt;
  // Every argument uses up at least four bytes, so this ends soon for a
  // count that the body cannot hold.
  for (uint32_t i = 0; i < count; ++i) {
    std::string argument;
    if (!text(&argument)) return std::nullopt;
    message.arguments.push_back(std::move(argument));
  }
  if (pos != body.size()) return std::nullopt;
  return message;
}

void check_header(std::string_view header) {
  const auto length = wire::body_length(header);
  const bool expected =
      header.substr(0, 4) == "VQSI" && big_endian(header.substr(4)) <= wire::kMaxBodyBytes;
  if (length.ok() != expected) fail("header accepted or refused wrongly");
  if (length.ok() && *length != big_endian(header.substr(4))) fail("header length misread");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a body.
  const auto decoded = wire::decode_body(input);
  const std::optional<InstanceMessage> expected = reference_decode(input);
  if (decoded.ok() != expected.has_value()) fail("body accepted or refused wrongly");
  if (decoded.ok()) {
    if (!(*decoded == *expected)) fail("body decoded differently");
    const auto encoded = wire::encode(*decoded);
    if (encoded.ok() != (size <= wire::kMaxBodyBytes)) fail("encoding refused wrongly");
    const std::string original = "VQSI" + u32(static_cast<uint32_t>(size)) + std::string(input);
    if (encoded.ok() && *encoded != original) fail("a decoded message encodes to other bytes");
  }

  // The input as headers: as it is, and after the magic.
  if (size >= wire::kHeaderBytes) check_header(input.substr(0, wire::kHeaderBytes));
  if (size >= 4) check_header("VQSI" + std::string(input.substr(0, 4)));

  // A message made of the input: the first byte separates the working
  // directory and the arguments.
  if (size >= 1) {
    const char separator = input[0];
    InstanceMessage message;
    std::string_view rest = input.substr(1);
    bool first = true;
    for (;;) {
      const std::size_t at = rest.find(separator);
      std::string part(rest.substr(0, at));
      if (first) {
        message.working_directory = std::move(part);
        first = false;
      } else {
        message.arguments.push_back(std::move(part));
      }
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
    std::size_t body = 4 + message.working_directory.size() + 4;
    for (const auto& argument : message.arguments) body += 4 + argument.size();
    const auto encoded = wire::encode(message);
    if (encoded.ok() != (body <= wire::kMaxBodyBytes)) fail("encoding refused wrongly");
    if (!encoded.ok()) return 0;
    const std::string_view whole = *encoded;
    if (whole.size() != wire::kHeaderBytes + body) fail("encoded size");
    const auto length = wire::body_length(whole.substr(0, wire::kHeaderBytes));
    if (!length.ok() || *length != body) fail("header of an encoded message");
    const auto back = wire::decode_body(whole.substr(wire::kHeaderBytes));
    if (!back.ok() || !(*back == message)) fail("an encoded message reads back differently");
  }
  return 0;
}
