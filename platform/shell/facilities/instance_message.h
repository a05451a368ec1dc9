#pragma once
// What a later copy of the application tells the running one, and how it
// travels over the single-instance socket.
//
// Wire form (all integers unsigned 32-bit, big-endian):
//   "VQSI" | body length | body
//   body = cwd length | cwd bytes | argument count | (length | bytes)...
// Texts are raw bytes: newlines, NUL bytes and invalid UTF-8 travel as they
// are. The body is at most kMaxBodyBytes; the reader refuses anything
// larger before it reads it. The listener answers a complete, well-formed
// message with the single byte kAck.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace vq::shell {

struct InstanceMessage {
  std::string working_directory;
  std::vector<std::string> arguments;

  friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

namespace instance_wire {

inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
inline constexpr char kAck = 'K';

// The whole message (header and body); an error when the body would exceed
// kMaxBodyBytes.
Result<std::string> encode(const InstanceMessage& message);

// The body length announced by a header of exactly kHeaderBytes; an error for
// a wrong magic or a length above kMaxBodyBytes.
Result<std::size_t> body_length(std::string_view header);

// The message in a body; every length is checked against what is left, and
// the body must be used up exactly.
Result<InstanceMessage> decode_body(std::string_view body);

}  // namespace instance_wire
}  // namespace vq::shell
