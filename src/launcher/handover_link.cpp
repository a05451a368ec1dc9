#include "src/launcher/handover_link.h"

#include "platform/base/utf8.h"

namespace vq::launcher {

std::optional<url::Url> handover_link_in(std::string_view line) {
  const std::string_view trimmed = utf8::trim_white_space(line);
  if (trimmed.size() < kHandoverPrefix.size() || !trimmed.starts_with(kHandoverPrefix))
    return std::nullopt;
  auto link = url::parse(trimmed);
  if (!link || link->hostname() != "127.0.0.1" || link->has_credentials()) return std::nullopt;
  return link;
}

std::optional<url::Url> read_handover_link(process::LineReader& standard_output,
                                           std::string& line_buffer) {
  std::optional<url::Url> link;
  process::take_whole_line(standard_output, line_buffer, [&](const std::string& line) {
    link = handover_link_in(line);
    return link.has_value();
  });
  return link;
}

}  // namespace vq::launcher
