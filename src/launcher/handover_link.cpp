#include "src/launcher/handover_link.h"

#include "platform/base/utf8.h"

namespace vq::launcher {

std::optional<url::Url> handover_link_in(std::string_view line) {
  const std::string_view trimmed = utf8::trim_white_space(line);
  if (trimmed.size() < kHandoverPrefix.size() || !trimmed.starts_with(kHandoverPrefix)) return std::nullopt;
  auto link = url::parse(trimmed);
  if (!link || link->hostname() != "127.0.0.1" || link->has_credentials()) return std::nullopt;
  return link;
}

std::optional<url::Url> read_handover_link(process::LineReader& standard_output, std::string& line_buffer) {
  for (;;) {
    switch (standard_output.read_line(line_buffer)) {
      case process::LineRead::Line:
        if (auto link = handover_link_in(line_buffer)) return link;
        break;
      case process::LineRead::InvalidLine:
      case process::LineRead::CutLine:
        break;
      case process::LineRead::EndOfStream:
      case process::LineRead::ReadFailed:
        return std::nullopt;
    }
  }
}

}  // namespace vq::launcher
