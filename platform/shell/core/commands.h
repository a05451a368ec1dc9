#pragma once
// Who may call which command through the command channel. Portable: the
// backends only report who called (from their trusted side) and pass the
// result back to the page.
//
// No command of the window shell, of a facility or of the application is
// registered in this program, so every call ends in a refusal; the checks
// still run in full so that a grant table can never be bypassed by the
// absence of a handler.
//
// Thread-safe (pure functions).

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"

namespace vq::shell::detail {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

struct CommandCaller {
  std::string window_label;
  std::string webview_label;
  // The calling frame's serialised origin ("https://example.com", "null").
  std::string origin;
  // The calling frame is a page of the application asset scheme.
  bool app_page = false;
};

// "Command {} not allowed by ACL"
std::string command_not_allowed_text(std::string_view name);
// "Command {} not found"
std::string command_not_found_text(std::string_view name);

// True when the frame at frame_url, with the engine's serialised origin
// frame_origin, is a page of the application asset scheme. Both must agree:
// a sandboxed frame or a document that only borrows the URL is not one.
bool is_app_page(std::string_view frame_url, std::string_view frame_origin);

// The origin text used for grants: the application asset scheme's origin for
// its pages, else the engine's serialised origin.
std::string app_page_origin();

// Decides one call: the JSON result of the command, or the refusal text the
// page's promise is rejected with.
//  - "plugin:" names: refused with the ACL text unless an allowed grant
//    matches the caller and no denied grant does; an allowed name has no
//    handler here and is "not found".
//  - plain names from a page of the application asset scheme go to the
//    application's own handler, which has no command: "not found".
//  - plain names from any other origin: refused with the ACL text.
Result<std::string> route_command(const GrantTables& grants, const CommandCaller& caller,
                                  std::string_view name);

}  // namespace vq::shell::detail
