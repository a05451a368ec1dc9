/*
 * Turns an InstanceMessage into its framed wire form and back. encode first sums the body size and
 * refuses anything over kMaxBodyBytes, then writes the magic, the body length and the fields. A
 * reader passes the 8-byte header to body_length, reads exactly that many bytes, and hands them to
 * decode_body, which parses them through BodyReader.
 */
#include "platform/shell/facilities/instance_message.h"

#include <cstdint>

namespace vq::shell::instance_wire {
namespace {

constexpr std::string_view kMagic = "VQSI";

// Writes the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
void put_u32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// Reverses put_u32 on the first four bytes; callers check that four are present. The cast through
// unsigned char keeps bytes above 0x7F from sign-extending.
uint32_t get_u32(std::string_view bytes) {
  const auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Reads from the front of a body, refusing to run past its end.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : rest_(body) {}

  bool read_u32(uint32_t* value) {
    if (rest_.size() < 4) return false;
    *value = get_u32(rest_);
    rest_.remove_prefix(4);
    return true;
  }
  bool read_text(std::string* text) {
    uint32_t length = 0;
    // A length larger than what remains fails here rather than letting substr quietly return fewer
    // bytes.
    if (!read_u32(&length) || length > rest_.size()) return false;
    text->assign(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return true;
  }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace

Result<std::string> encode(const InstanceMessage& message) {
  // Covers the cwd length prefix, the cwd bytes and the argument count. For example, cwd "ab" with
  // no arguments gives 4 + 2 + 4 = 10.
  size_t body = 4 + message.working_directory.size() + 4;
  for (const auto& argument : message.arguments) {
    body += 4 + argument.size();
    // Stopping once over the limit keeps the sum bounded, so every uint32_t cast below is in
    // range.
    if (body > kMaxBodyBytes) break;
  }
  if (body > kMaxBodyBytes) {
    return Error{"the working directory and arguments exceed " + std::to_string(kMaxBodyBytes) +
                 " bytes"};
  }
  std::string out;
  out.reserve(kHeaderBytes + body);
  out.append(kMagic);
  put_u32(out, static_cast<uint32_t>(body));
  put_u32(out, static_cast<uint32_t>(message.working_directory.size()));
  out.append(message.working_directory);
  put_u32(out, static_cast<uint32_t>(message.arguments.size()));
  for (const auto& argument : message.arguments) {
    put_u32(out, static_cast<uint32_t>(argument.size()));
    out.append(argument);
  }
  return out;
}

Result<size_t> body_length(std::string_view header) {
  if (header.size() != kHeaderBytes || header.substr(0, 4) != kMagic) {
    return Error{"not a single-instance message"};
  }
  // The header is exactly kHeaderBytes long, so substr(4) holds just the four length bytes.
  const uint32_t length = get_u32(header.substr(4));
  if (length > kMaxBodyBytes) return Error{"single-instance message too large"};
  return size_t{length};
}

Result<InstanceMessage> decode_body(std::string_view body) {
  const Error malformed{"malformed single-instance message"};
  BodyReader reader(body);
  InstanceMessage message;
  uint32_t count = 0;
  if (!reader.read_text(&message.working_directory) || !reader.read_u32(&count)) return malformed;
  // Every argument takes at least its 4-byte length: a count beyond that is
  // a lie, caught before anything is reserved for it.
  if (count > reader.left() / 4) return malformed;
  message.arguments.resize(count);
  for (auto& argument : message.arguments) {
    if (!reader.read_text(&argument)) return malformed;
  }
  if (reader.left() != 0) return malformed;
  return message;
}

}  // namespace vq::shell::instance_wire
