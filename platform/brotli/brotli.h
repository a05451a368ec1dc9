#pragma once
// Brotli (RFC 7932) decoding over libbrotlidec. Callable from any thread;
// nothing is shared between calls.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vq::brotli {

// The decompressed bytes of `stream`, or none unless `stream` is exactly one
// complete, valid Brotli stream: truncated input, bytes after the end of the
// stream and corrupt data all give none. The caller owns the result.
std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> stream);

}  // namespace vq::brotli
