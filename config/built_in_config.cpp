#include "config/built_in_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "config/default_window_icon.h"
#include "config/permissions.h"
#include "config/product.h"
#include "config/semver.h"

namespace vq::config {
namespace {

shell::SecurityPolicy security_policy() {
  shell::SecurityPolicy policy;
  policy.content_security_policy = std::string(kContentSecurityPolicy);
  policy.development_policy = std::nullopt;
  policy.freeze_prototype = false;
  policy.no_additions_to = {};  // nonces and hashes go to script-src and style-src
  policy.local_file_scheme = false;
  policy.local_file_allowed_paths = {};
  policy.pattern = shell::SecurityPolicy::Pattern::Plain;
  policy.capabilities = {};  // no capability: every command call is refused
  policy.extra_response_headers = {};
  return policy;
}

shell::BundleSettings bundle_settings() {
  shell::BundleSettings bundle;
  bundle.active = true;
  bundle.targets = shell::BundleSettings::Targets::All;
  // The first entry is the small PNG; packaging tools pick by position.
  bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  bundle.create_updater_artifacts = false;
  bundle.use_local_tools_dir = false;
  // Publisher, homepage, copyright, licence, category and descriptions stay
  // absent, so the About item shows neither copyright nor authors.

  auto& mac = bundle.macos;
  mac.minimum_system_version = "10.13";
  mac.hardened_runtime = true;
  mac.dmg_window_size = {660, 400};
  mac.dmg_app_position = {180, 170};
  mac.dmg_applications_folder_position = {480, 170};
  mac.dmg_window_position = std::nullopt;
  mac.dmg_background = std::nullopt;

  auto& win = bundle.windows;
  win.webview_install = shell::BundleSettings::Windows::WebviewInstall::DownloadBootstrapperSilent;
  win.allow_downgrades = true;
  win.tsp = false;

  auto& lin = bundle.linux_;
  lin.appimage_bundle_media_framework = false;
  lin.rpm_release = "1";
  lin.rpm_epoch = 0;

  bundle.ios.minimum_system_version = "15.0";

  bundle.android.min_sdk_version = 24;
  bundle.android.version_code = std::nullopt;
  bundle.android.auto_increment_version_code = false;
  return bundle;
}

shell::BuiltInConfig built_in_config() {
  shell::BuiltInConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersionText);
  config.identifier = std::string(kApplicationIdentifier);
  config.schema = std::nullopt;
  config.main_binary_name = std::nullopt;

  config.windows = {};  // the program makes its two windows in code
  config.security = security_policy();
  config.tray_icon = false;
  config.macos_private_api = false;
  config.global_api_object = false;
  config.identifier_as_gtk_app_id = false;

  config.frontend_dist = std::string(kFrontendDist);
  config.features = {};
  config.additional_watch_folders = {};

  config.bundle = bundle_settings();
  config.facility_settings = {};  // facilities run on their defaults
  return config;
}

shell::ProductIdentity product_identity() {
  Result<shell::SemanticVersion> version = parse_semantic_version(kVersionText);
  if (!version) {
    // A literal of this file; the tests parse it, so this is a build fault.
    std::fprintf(stderr, "%s\n", version.error().message.c_str());
    std::abort();
  }
  shell::ProductIdentity identity;
  identity.product_name = std::string(kProductName);
  identity.version = std::move(version).value();
  identity.authors = "";
  identity.description = std::string(kDescription);
  identity.package_name = std::string(kPackageName);
  return identity;
}

}  // namespace

shell::AppContext build_app_context(std::unique_ptr<shell::AssetProvider> assets) {
  shell::AppContext context;
  context.config = built_in_config();
  context.identity = product_identity();
  context.default_window_icon = default_window_icon();
  context.app_icon = std::nullopt;
  context.command_grants = command_grants();
  context.assets = std::move(assets);
  context.facility_page_scripts = std::nullopt;
  return context;
}

}  // namespace vq::config
