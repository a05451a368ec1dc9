#pragma once
// The window shell's permission catalogue and the application's grants.
// The program grants nothing: every grant table is empty, so every command
// a page calls through the command channel is refused.

#include "platform/shell/app_context.h"

namespace vq::config {

// Manifest name ("core:window") to manifest: for each command one
// "allow-<command>" and one "deny-<command>" permission, and a default set
// "default" of allow-permissions. "core" has no permissions of its own; its
// default set names the default sets of the "core:" manifests
// ("core:app:default", ...).
shell::PermissionCatalogue permission_catalogue();

// The catalogue with empty grant tables.
shell::CommandGrants command_grants();

}  // namespace vq::config
