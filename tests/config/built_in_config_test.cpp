/*
 * Checks the AppContext that build_app_context assembles around a given asset provider. It covers
 * product identity, window-shell settings, the owned assets and default icon, empty command
 * grants, the content security policy and the bundle packaging values. The fixture hands in a stub
 * provider that serves nothing and keeps its raw pointer, so a test can confirm the context took
 * ownership of that very object.
 */
#include "config/built_in_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/default_window_icon.h"
#include "config/semver.h"

namespace vq::config {
namespace {

// Serves no assets, listing or page hashes, so these tests depend only on the built-in
// configuration.
class StubAssets : public shell::AssetProvider {
 public:
  void prepare_assets(const shell::AppHandle&) override {}
  std::optional<std::vector<uint8_t>> fetch_asset(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override {
    return {};
  }
  std::vector<shell::CspSourceHash> page_csp_hashes(std::string_view) const override { return {}; }
};

class AppContextTest : public ::testing::Test {
 protected:
  AppContextTest() {
    auto stub = std::make_unique<StubAssets>();
    // The raw pointer is taken before the move. Afterwards stub is empty and only the context owns
    // the provider.
    assets = stub.get();
    context = build_app_context(std::move(stub));
  }
  const shell::AssetProvider* assets = nullptr;
  shell::AppContext context;
};

TEST_F(AppContextTest, IdentityShowsVersionFormattedBackFromItsParse) {
  const shell::ProductIdentity& id = context.identity;
  EXPECT_EQ(id.product_name, "Velmora Quillmoor");
  EXPECT_EQ(id.version, (shell::SemanticVersion{0, 1, 0, "", ""}));
  // The version text comes from formatting the parsed version, so it must equal both "0.1.0" and
  // the configuration's own version string.
  EXPECT_EQ(format_semantic_version(id.version), "0.1.0");
  EXPECT_EQ(format_semantic_version(id.version), context.config.version);
  EXPECT_EQ(id.product_name, context.config.product_name);
  EXPECT_EQ(id.authors, "");
  EXPECT_EQ(id.description, "Velmora Quillmoor for macOS, Windows and Linux");
  EXPECT_EQ(id.package_name, "velmora-quillmoor");
}

TEST_F(AppContextTest, WindowShellGetsNoWindowsGlobalsOrFacilitySettings) {
  const shell::BuiltInConfig& c = context.config;
  EXPECT_EQ(c.identifier, "com.velmora.quillmoor");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.global_api_object);
  EXPECT_FALSE(c.identifier_as_gtk_app_id);
  EXPECT_FALSE(c.tray_icon);
  EXPECT_FALSE(c.macos_private_api);
  EXPECT_TRUE(c.facility_settings.empty());
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_FALSE(c.dev_url.has_value());
  EXPECT_FALSE(c.schema.has_value());
  EXPECT_FALSE(c.main_binary_name.has_value());
  // Facility page scripts and the app icon are context fields, separate from the configuration,
  // and both are left unset.
  EXPECT_FALSE(context.facility_page_scripts.has_value());
  EXPECT_FALSE(context.app_icon.has_value());
  // The About item reads these two; both absent.
  EXPECT_FALSE(c.bundle.copyright.has_value());
  EXPECT_FALSE(c.bundle.publisher.has_value());
}

TEST_F(AppContextTest, OwnsTheAssetsIconAndEmptyGrants) {
  // Pointer comparison shows the context holds the very provider the fixture created.
  EXPECT_EQ(context.assets.get(), assets);
  ASSERT_TRUE(context.default_window_icon.has_value());
  // Equal data pointers show the icon refers to the shared constant pixel data, not to a copy of
  // it.
  EXPECT_EQ(context.default_window_icon->rgba.data(), default_window_icon().rgba.data());
  // All 11 catalogue manifests are present even though no command is allowed.
  EXPECT_EQ(context.command_grants.catalogue.size(), 11u);
  EXPECT_TRUE(context.command_grants.grants.allowed_commands.empty());
  EXPECT_TRUE(context.config.security.capabilities.empty());
}

TEST_F(AppContextTest, SecurityPolicyHasFourDirectivesAndNoExtras) {
  const shell::SecurityPolicy& p = context.config.security;
  EXPECT_EQ(p.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "img-src 'self' data:");
  // Split the way the window shell does: at ";", trimmed.
  std::vector<std::string> directives;
  // The loop runs while start is at most the length, so a policy ending in ';' would yield a final
  // empty piece. This policy has none, which gives exactly four pieces, and start reaches size + 1
  // after the last one.
  size_t start = 0;
  while (start <= p.content_security_policy.size()) {
    size_t end = p.content_security_policy.find(';', start);
    if (end == std::string::npos) end = p.content_security_policy.size();
    std::string piece = p.content_security_policy.substr(start, end - start);
    // Only spaces are trimmed, which matches the single space after each ';' in the policy.
    piece.erase(0, piece.find_first_not_of(' '));
    piece.erase(piece.find_last_not_of(' ') + 1);
    directives.push_back(piece);
    start = end + 1;
  }
  EXPECT_EQ(directives,
            (std::vector<std::string>{"default-src 'self'", "style-src 'self' 'unsafe-inline'",
                                      "script-src 'self'", "img-src 'self' data:"}));
  EXPECT_FALSE(p.development_policy.has_value());
  EXPECT_FALSE(p.freeze_prototype);
  EXPECT_TRUE(p.no_additions_to.empty());
  EXPECT_FALSE(p.local_file_scheme);
  EXPECT_TRUE(p.local_file_allowed_paths.empty());
  EXPECT_EQ(p.pattern, shell::SecurityPolicy::Pattern::Plain);
  EXPECT_TRUE(p.extra_response_headers.empty());
}

TEST_F(AppContextTest, BundleCarriesThePackagingNumbers) {
  const shell::BundleSettings& b = context.config.bundle;
  EXPECT_TRUE(b.active);
  EXPECT_FALSE(b.create_updater_artifacts);
  EXPECT_EQ(b.macos.minimum_system_version, "10.13");
  EXPECT_TRUE(b.macos.hardened_runtime);
  EXPECT_EQ(b.macos.dmg_window_size.width, 660u);
  EXPECT_EQ(b.macos.dmg_window_size.height, 400u);
  EXPECT_EQ(b.macos.dmg_app_position.x, 180u);
  EXPECT_EQ(b.macos.dmg_app_position.y, 170u);
  EXPECT_EQ(b.macos.dmg_applications_folder_position.x, 480u);
  EXPECT_EQ(b.macos.dmg_applications_folder_position.y, 170u);
  EXPECT_FALSE(b.macos.dmg_window_position.has_value());
  EXPECT_TRUE(b.windows.allow_downgrades);
  EXPECT_FALSE(b.windows.tsp);
  EXPECT_EQ(b.linux_.rpm_release, "1");
  EXPECT_EQ(b.linux_.rpm_epoch, 0u);
  EXPECT_EQ(b.ios.minimum_system_version, "15.0");
  EXPECT_EQ(b.android.min_sdk_version, 24u);
  // The configuration's version is the only one.
  EXPECT_FALSE(b.macos.bundle_version.has_value());
  EXPECT_FALSE(b.ios.bundle_version.has_value());
  EXPECT_FALSE(b.android.version_code.has_value());
}

}  // namespace
}  // namespace vq::config
