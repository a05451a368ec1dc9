#include "platform/brotli/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace vq::brotli {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> stream) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<uint8_t> out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  for (;;) {
    // No output buffer of our own: the decoder keeps the output in its ring
    // buffer and hands it over through BrotliDecoderTakeOutput.
    size_t available_out = 0;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      size_t size = 0;
      const uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
      out.insert(out.end(), chunk, chunk + size);
    }
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The stream has ended; anything after it is not part of it.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace vq::brotli
