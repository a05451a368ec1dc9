#pragma once
// The six pages a failed launch can end in, with their exact texts.

#include <string>
#include <string_view>

#include "src/launcher/error_record.h"

namespace vq::launcher {

// The Node.js project's download page, linked from case 1.
inline constexpr std::string_view kNodeDownloadUrl = "https://nodejs.org/en/download";
// Found on standard error, it turns a failed attempt into case 5.
inline constexpr std::string_view kAlreadyRunningText = "already running";

// 1: no regular file named node on the search path.
ErrorPageRecord node_not_found_page();
// 2: the program path (raw bytes) is not a regular file.
ErrorPageRecord program_missing_page(std::string_view program_path);
// 3: an attempt failed before any hand-over link (or could not start).
ErrorPageRecord could_not_start_page(std::string_view status_text, std::string log_text);
// 4: an attempt failed after its hand-over link.
ErrorPageRecord stopped_page(std::string_view status_text, std::string log_text);
// 5: the Orvanta said on standard error that another copy is running.
ErrorPageRecord already_running_page();
// 6: the fourth hand-over to a background copy in a row.
ErrorPageRecord kept_handing_over_page();

}  // namespace vq::launcher
