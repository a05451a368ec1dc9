#include "platform/shell/core/commands.h"

#include <algorithm>
#include <vector>

#include "platform/shell/shell.h"

namespace vq::shell::detail {
namespace {

bool names(const std::vector<std::string>& list, std::string_view value) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return entry == value || entry == "*"; });
}

// A grant names the caller's window and web view; an empty origin list means
// the application's own pages only.
bool grant_matches(const CommandGrant& grant, const CommandCaller& caller) {
  if (!names(grant.windows, caller.window_label)) return false;
  if (!names(grant.webviews, caller.webview_label)) return false;
  if (grant.origins.empty()) return caller.app_page;
  return names(grant.origins, caller.origin);
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& table,
                       std::string_view name, const CommandCaller& caller) {
  auto it = table.find(std::string(name));
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const CommandGrant& grant) { return grant_matches(grant, caller); });
}

}  // namespace

std::string command_not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string app_page_origin() {
  return std::string(kAppAssetScheme) + "://" + std::string(kAppAssetHost);
}

bool is_app_page(std::string_view frame_url, std::string_view frame_origin) {
  const std::string origin = app_page_origin();
  if (frame_origin != origin) return false;
  // The URL must sit on the origin itself: "quillmoor://localhost" then "/"
  // or the end; "quillmoor://localhost.evil/" does not.
  if (frame_url.substr(0, origin.size()) != origin) return false;
  return frame_url.size() == origin.size() || frame_url[origin.size()] == '/';
}

Result<std::string> route_command(const GrantTables& grants, const CommandCaller& caller,
                                  std::string_view name) {
  if (name.substr(0, kPluginCommandPrefix.size()) == kPluginCommandPrefix) {
    if (any_grant_matches(grants.denied_commands, name, caller) ||
        !any_grant_matches(grants.allowed_commands, name, caller)) {
      return Error{command_not_allowed_text(name)};
    }
    // Granted, but no facility of this shell registers commands.
    return Error{command_not_found_text(name)};
  }
  if (!caller.app_page) return Error{command_not_allowed_text(name)};
  // The application's own handler: this program defines no command.
  return Error{command_not_found_text(name)};
}

}  // namespace vq::shell::detail
