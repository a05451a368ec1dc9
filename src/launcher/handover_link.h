#pragma once
// The hand-over link: the first line of the Orvanta's standard output that,
// trimmed of white space, begins with "http://127.0.0.1:" and parses as an
// absolute URL whose host really is 127.0.0.1 with no credentials. (The
// prefix alone does not make a loopback link: "http://127.0.0.1:3000@host/"
// names "host".) Launcher thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/process/line_reader.h"
#include "platform/url/url.h"

namespace vq::launcher {

inline constexpr std::string_view kHandoverPrefix = "http://127.0.0.1:";

// The link that line (one line, without its line feed) hands over, if any.
std::optional<url::Url> handover_link_in(std::string_view line);

// Reads standard output line by line, dropping every line before the link,
// until the link, the end of the stream or a failed read (in the last two
// cases: none). A line that is not valid UTF-8, or is cut for its length, is
// skipped: it is never the link. Blocks without a time limit.
// line_buffer is reused for every line. What the reader has buffered beyond
// the link stays in it for the continuation reader.
std::optional<url::Url> read_handover_link(process::LineReader& standard_output,
                                           std::string& line_buffer);

}  // namespace vq::launcher
