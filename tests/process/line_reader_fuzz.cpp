// libFuzzer target for the line reader: a child's output stream, cut into
// reads of any sizes, must give exactly the lines a plain reference
// splitter finds in it, and take_whole_line must hand over exactly the
// whole, valid ones and leave the reader on the line after the one taken.
//
// Input: one byte n, then n big-endian 16-bit sizes of the first reads (full
// reads after them), then one byte choosing the line take_whole_line takes,
// then the stream.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target line_reader_fuzz
//   mkdir -p build/fuzz/line-reader-corpus
//   build/fuzz/tests/process/line_reader_fuzz -max_total_time=300 -timeout=10 \
//       -max_len=40000 build/fuzz/line-reader-corpus tests/process/fuzz/line_reader
//
// (-max_len: lines longer than the bound on a line need inputs above 8 KiB.)
// A crash or a broken property leaves crash-<sha1> in the working directory;
// its input then becomes a case in line_reader_test.cpp.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/process/line_reader.h"

namespace {

using vq::UniqueFd;
using vq::process::LineRead;
using vq::process::LineReader;

struct Got {
  LineRead kind;
  std::string line;
  friend bool operator==(const Got&, const Got&) = default;
};

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property broken: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Well-formed UTF-8 by decoding: shortest form only, no surrogates, nothing
// above U+10FFFF.
bool reference_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    uint32_t point, least;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The line rules, read straight off the stream as a whole.
std::vector<Got> reference_lines(std::string_view stream) {
  std::vector<Got> lines;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::size_t feed = stream.find('\n', pos);
    const bool fed = feed != std::string_view::npos;
    std::string_view line = stream.substr(pos, fed ? feed - pos : std::string_view::npos);
    pos = fed ? feed + 1 : stream.size();
    if (fed && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > LineReader::kMaxLineBytes) {
      lines.push_back({LineRead::CutLine, std::string(line.substr(0, LineReader::kMaxLineBytes))});
    } else {
      lines.push_back(
          {reference_valid_utf8(line) ? LineRead::Line : LineRead::InvalidLine, std::string(line)});
    }
  }
  lines.push_back({LineRead::EndOfStream, ""});
  return lines;
}

// A reader over stream, sent beforehand as packets of the given sizes (each
// used once, then full reads). A sequenced-packet socket hands each packet to
// exactly one read, so the read boundaries are the ones asked for. Nothing
// when the socket will not hold the whole stream.
std::optional<LineReader> reader_over(std::string_view stream,
                                      const std::vector<std::size_t>& sizes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair", "");
  LineReader reader{UniqueFd(fds[0])};
  const UniqueFd writer(fds[1]);
  std::size_t turn = 0;
  for (std::size_t pos = 0; pos < stream.size(); ++turn) {
    const std::size_t wanted = turn < sizes.size() ? sizes[turn] : LineReader::kBufferSize;
    const std::size_t size = std::min(wanted, stream.size() - pos);
    const ssize_t sent = ::send(writer.get(), stream.data() + pos, size, MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(size)) return std::nullopt;
    pos += size;
  }
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::size_t count = static_cast<unsigned char>(input[0]) % 8;
  input.remove_prefix(1);
  if (input.size() < 2 * count + 1) return 0;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    const auto high = static_cast<unsigned char>(input[2 * i]);
    const auto low = static_cast<unsigned char>(input[2 * i + 1]);
    // 1 .. kBufferSize: a packet larger than a read would be cut by it.
    sizes.push_back(1 + (std::size_t{high} << 8 | low) % LineReader::kBufferSize);
  }
  if (sizes.empty()) sizes.push_back(LineReader::kBufferSize);
  input.remove_prefix(2 * count);
  const std::size_t wanted = static_cast<unsigned char>(input[0]);
  const std::string_view stream = input.substr(1);

  const std::vector<Got> expected = reference_lines(stream);

  {
    std::optional<LineReader> reader = reader_over(stream, sizes);
    if (!reader) return 0;
    std::string line = "left over";
    for (const Got& want : expected) {
      const LineRead kind = reader->read_line(line);
      if (kind == LineRead::ReadFailed) fail("read failed", "");
      const Got got{kind, kind == LineRead::EndOfStream ? "" : line};
      if (kind == LineRead::EndOfStream && !line.empty()) fail("text left at the end", line);
      if (!(got == want)) fail("read_line differs from the line rules", line);
    }
    if (reader->read_line(line) != LineRead::EndOfStream) fail("more after the end", line);
  }

  // take_whole_line, stopping at the whole, valid line number `wanted`.
  std::vector<std::string> whole;
  std::size_t taken_at = expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].kind != LineRead::Line) continue;
    whole.push_back(expected[i].line);
    if (whole.size() == wanted + 1) {
      taken_at = i;
      break;
    }
  }
  {
    std::optional<LineReader> reader = reader_over(stream, sizes);
    if (!reader) return 0;
    std::vector<std::string> handed;
    std::string line;
    const bool took = vq::process::take_whole_line(*reader, line, [&](const std::string& l) {
      handed.push_back(l);
      return handed.size() == wanted + 1;
    });
    if (took != (taken_at < expected.size())) fail("take_whole_line took the wrong line", line);
    if (handed != whole) fail("take_whole_line handed over other lines", line);
    if (took) {
      // The reader goes on with the line after the one taken.
      std::string next;
      const LineRead kind = reader->read_line(next);
      const Got after{kind, kind == LineRead::EndOfStream ? "" : next};
      if (!(after == expected[taken_at + 1])) fail("the line after the taken one differs", next);
    }
  }
  return 0;
}
