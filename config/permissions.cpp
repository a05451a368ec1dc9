/*
 * Builds the window shell's permission catalogue from literal command tables, one table per
 * manifest. manifest_tables lists each manifest's commands, split into those its default set
 * allows and the rest. permission_catalogue first adds a "core" manifest that only gathers the
 * "core:" default sets. It then turns every table into a manifest with an allow and a deny
 * permission per command, plus a "default" set of allow-permissions. command_grants pairs that
 * catalogue with empty grant tables, and the catalogue is built anew on each call.
 */
#include "config/permissions.h"

#include <string>
#include <string_view>
#include <vector>

namespace vq::config {
namespace {

// The commands of one manifest. Those in `in_default_set` are allowed by the
// manifest's default set (queries and harmless calls); `others` are not.
struct ManifestCommands {
  std::string_view name;
  std::vector<std::string_view> in_default_set;
  std::vector<std::string_view> others;
};

// In ascending order of name, the order of insertion into the catalogue.
std::vector<ManifestCommands> manifest_tables() {
  // Every command of every manifest, in both lists, later gets its own allow and deny pair. Only
  // the first list's commands land in the default set.
  return {
      // clang-format off
      {"core:app",
       {"version", "name", "identifier", "default-window-icon", "theme", "locale", "bundle-kind",
        "engine-version"},
       {"show", "hide", "quit", "restart", "set-theme", "set-dock-visibility", "list-data-stores",
        "remove-data-store"}},
      {"core:event",
       {"listen", "unlisten", "emit", "emit-to"},
       {}},
      {"core:image",
       {"new", "from-bytes", "from-path", "rgba", "size"},
       {}},
      {"core:menu",
       {"new", "append", "prepend", "insert", "remove", "remove-at", "items", "get", "popup",
        "create-default", "set-as-app-menu", "set-as-window-menu", "text", "set-text", "is-enabled",
        "set-enabled", "set-accelerator", "is-checked", "set-checked", "set-icon",
        "set-as-help-menu", "set-as-window-list-menu"},
       {}},
      {"core:path",
       {"resolve-folder", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is-absolute"},
       {}},
      {"core:resources",
       {"close"},
       {}},
      {"core:tray",
       {"new", "get-by-id", "remove-by-id", "set-icon", "set-menu", "set-tooltip", "set-title",
        "set-visible", "set-temp-folder", "set-icon-as-template", "set-menu-on-left-click", "rect"},
       {}},
      {"core:webview",
       {"list", "position", "size", "is-focused"},
       {"create", "create-window", "close", "set-position", "set-size", "set-focus", "set-zoom",
        "reparent", "clear-browsing-data", "set-background-color", "hide", "show", "print",
        "toggle-devtools"}},
      {"core:window",
       {"list", "scale-factor", "inner-position", "outer-position", "inner-size", "outer-size",
        "is-fullscreen", "is-minimized", "is-maximized", "is-focused", "is-decorated",
        "is-resizable", "is-maximizable", "is-minimizable", "is-closable", "is-visible",
        "is-enabled", "is-always-on-top", "is-on-all-workspaces", "is-content-protected",
        "has-shadow", "title", "theme", "current-monitor", "primary-monitor", "monitor-from-point",
        "available-monitors", "cursor-position"},
       {"create", "close", "destroy", "show", "hide", "center", "minimize", "unminimize",
        "maximize", "unmaximize", "toggle-maximize", "start-dragging", "start-resize-dragging",
        "request-user-attention", "set-focus", "set-focusable", "set-enabled", "set-title",
        "set-resizable", "set-maximizable", "set-minimizable", "set-closable", "set-decorations",
        "set-shadow", "set-effects", "set-always-on-top", "set-always-on-bottom",
        "set-visible-on-all-workspaces", "set-content-protected", "set-size", "set-min-size",
        "set-max-size", "set-size-constraints", "set-position", "set-fullscreen",
        "set-simple-fullscreen", "set-icon", "set-skip-taskbar", "set-cursor-grab",
        "set-cursor-visible", "set-cursor-icon", "set-cursor-position", "set-ignore-cursor-events",
        "set-progress-bar", "set-badge-count", "set-badge-label", "set-overlay-icon",
        "set-title-bar-style", "set-theme", "set-background-color", "print"}},
      {"window-state",
       {"save-window-state", "restore-state", "filename"},
       {}},
      // clang-format on
  };
}

// The manifest whose default set gathers the "core:" manifests' default sets.
constexpr std::string_view kCoreManifest = "core";
// Names each manifest's default set, and is also the suffix by which "core" refers to them, as in
// "core:app:default".
constexpr std::string_view kDefaultSet = "default";

// For "close" this adds "allow-close", whose first list holds "close", and "deny-close", whose
// second list holds it. A name repeated within one manifest overwrites the same two entries.
void add_command(shell::PermissionManifest& manifest, std::string_view command) {
  const std::string allow = "allow-" + std::string(command);
  const std::string deny = "deny-" + std::string(command);
  manifest.permissions[allow] = shell::Permission{allow, {std::string(command)}, {}};
  manifest.permissions[deny] = shell::Permission{deny, {}, {std::string(command)}};
}

}  // namespace

shell::PermissionCatalogue permission_catalogue() {
  const std::vector<ManifestCommands> tables = manifest_tables();
  shell::PermissionCatalogue catalogue;

  // "core" sorts first; it holds no permission, only the default sets of
  // the "core:" manifests.
  shell::PermissionManifest core;
  // The set is named "default" and starts with no entries; the loop below fills it.
  core.default_set = shell::PermissionSet{std::string(kDefaultSet), "", {}};
  for (const ManifestCommands& table : tables) {
    // "core:app" contributes "core:app:default". "window-state" lacks the prefix and is left out,
    // so the set ends with nine entries, in table order.
    if (table.name.starts_with("core:")) {
      core.default_set->permissions.push_back(std::string(table.name) + ":" +
                                              std::string(kDefaultSet));
    }
  }
  catalogue.emplace(std::string(kCoreManifest), std::move(core));

  for (const ManifestCommands& table : tables) {
    shell::PermissionManifest manifest;
    // Holds only allow-names, in table order: for "core:app" that is "allow-version",
    // "allow-name", and so on.
    shell::PermissionSet default_set{std::string(kDefaultSet), "", {}};
    for (std::string_view command : table.in_default_set) {
      add_command(manifest, command);
      default_set.permissions.push_back("allow-" + std::string(command));
    }
    // Commands such as "quit" still get both permissions, so grants can name them, but no default
    // set includes them.
    for (std::string_view command : table.others) add_command(manifest, command);
    manifest.default_set = std::move(default_set);
    // Manifests with an empty second list, such as "core:event", differ only in having no commands
    // outside their default set.
    catalogue.emplace(std::string(table.name), std::move(manifest));
  }
  return catalogue;
}

shell::CommandGrants command_grants() {
  // Empty GrantTables: no capability grants any of the catalogue's permissions.
  return shell::CommandGrants{permission_catalogue(), shell::GrantTables{}};
}

}  // namespace vq::config
