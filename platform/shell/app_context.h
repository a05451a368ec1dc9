#pragma once
// The compiled-in record the window shell is built from. The shapes are the
// window shell's; the program's configuration layer fills in the values
// (config/built_in_config.h: build_app_context).
//
// Ownership: an AppContext is built once on the main thread and moved into
// the window shell, which keeps it, unchanged, until the process ends. After
// that it is read from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/asset_provider.h"

namespace vq::shell {

// Semantic Versioning 2.0.0.
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;     // without the leading "-"
  std::string build_metadata;  // without the leading "+"

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct ProductIdentity {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecurityPolicy {
  // The content security policy as one text ("default-src 'self'; ...").
  std::string content_security_policy;
  std::optional<std::string> development_policy;
  bool freeze_prototype = false;
  // Directives the window shell must not add nonces or hashes to; empty: none.
  std::vector<std::string> no_additions_to;
  bool local_file_scheme = false;
  std::vector<std::string> local_file_allowed_paths;
  enum class Pattern { Plain } pattern = Pattern::Plain;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> extra_response_headers;
};

// Packaging values. Only copyright and publisher are read at run time (the
// About dialog); the rest serve the packaging step.
struct BundleSettings {
  struct Point {
    uint32_t x = 0;
    uint32_t y = 0;
  };
  struct Extent {
    uint32_t width = 0;
    uint32_t height = 0;
  };

  bool active = false;
  enum class Targets { All } targets = Targets::All;
  std::vector<std::string> icons;
  bool create_updater_artifacts = false;
  bool use_local_tools_dir = false;
  std::optional<std::string> publisher, homepage, copyright, license, license_file, category,
      short_description, long_description;
  std::vector<std::string> resources, external_binaries, file_associations;

  struct MacOs {
    std::string minimum_system_version;
    bool hardened_runtime = false;
    std::vector<std::string> frameworks, files;
    std::optional<std::string> bundle_version, bundle_name, exception_domain, signing_identity,
        provider_short_name, entitlements, info_plist;
    Extent dmg_window_size;
    Point dmg_app_position;
    Point dmg_applications_folder_position;
    std::optional<Point> dmg_window_position;
    std::optional<std::string> dmg_background;
  } macos;

  struct Windows {
    enum class WebviewInstall {
      DownloadBootstrapperSilent
    } webview_install = WebviewInstall::DownloadBootstrapperSilent;
    bool allow_downgrades = true;
    bool tsp = false;
    std::optional<std::string> digest_algorithm, certificate_thumbprint, timestamp_url, wix, nsis,
        sign_command;
  } windows;

  struct Linux {
    std::vector<std::string> appimage_files;
    bool appimage_bundle_media_framework = false;
    std::vector<std::string> deb_depends, deb_recommends, deb_provides, deb_conflicts, deb_replaces,
        deb_files;
    std::optional<std::string> deb_desktop_template, deb_section, deb_priority, deb_changelog,
        deb_pre_install_script, deb_post_install_script, deb_pre_remove_script,
        deb_post_remove_script;
    std::string rpm_release;
    uint32_t rpm_epoch = 0;
    std::vector<std::string> rpm_depends, rpm_recommends, rpm_provides, rpm_conflicts,
        rpm_obsoletes, rpm_files;
    std::optional<std::string> rpm_desktop_template, rpm_pre_install_script,
        rpm_post_install_script, rpm_pre_remove_script, rpm_post_remove_script, rpm_compression;
  } linux_;

  struct Ios {
    std::string minimum_system_version;
    std::optional<std::string> template_path, development_team, bundle_version, info_plist;
    std::vector<std::string> frameworks;
  } ios;

  struct Android {
    uint32_t min_sdk_version = 0;
    std::optional<uint32_t> version_code;
    bool auto_increment_version_code = false;
  } android;
};

// One permission of a manifest: the commands it allows and denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
  std::map<std::string, PermissionSet> permission_sets;
};

// Manifest name ("core:window") to manifest.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// Where a granted command may be called from.
struct CommandGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> origins;
};

struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Resolved grants. All empty in this program: every command call is refused.
struct GrantTables {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::string, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
};

struct CommandGrants {
  PermissionCatalogue catalogue;
  GrantTables grants;
};

// 32-bit RGBA, straight alpha, rows top first. Refers to constant data.
struct DefaultWindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;
};

struct BuiltInConfig {
  // Identity texts.
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain: names the single-instance socket and config folder
  std::optional<std::string> schema;
  std::optional<std::string> main_binary_name;

  // Application settings.
  std::vector<std::string> windows;  // windows to create at start (labels); empty here
  SecurityPolicy security;
  bool tray_icon = false;
  bool macos_private_api = false;
  bool global_api_object = false;
  bool identifier_as_gtk_app_id = false;

  // Build settings.
  std::string frontend_dist;  // "../dist", relative to the configuration's folder
  std::optional<std::string> dev_url, runner, before_dev_command, before_build_command,
      before_bundle_command;
  std::vector<std::string> features;
  std::vector<std::string> additional_watch_folders;

  BundleSettings bundle;
  std::map<std::string, std::string> facility_settings;
};

struct AppContext {
  BuiltInConfig config;
  ProductIdentity identity;
  std::optional<DefaultWindowIcon> default_window_icon;
  std::optional<std::vector<uint8_t>> app_icon;
  CommandGrants command_grants;
  std::unique_ptr<AssetProvider> assets;
  std::optional<std::vector<std::string>> facility_page_scripts;
};

}  // namespace vq::shell
