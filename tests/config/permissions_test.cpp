/*
 * Checks the permission catalogue against a table giving how many permissions each manifest holds
 * and how many its default set names. It then checks the shape of every entry: allow and deny
 * permissions come in pairs per command, default sets name only their own allow permissions, and
 * the core default set gathers the others. command_grants must carry the same catalogue and grant
 * nothing.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace vq::config {
namespace {

// One row per manifest. The table's order must match the catalogue's iteration order, which the
// first test compares directly.
struct ManifestCounts {
  const char* name;
  size_t permissions;
  size_t in_default_set;
};

// In ascending order of name, as the catalogue keeps them.
const ManifestCounts kExpected[] = {
    {"core", 0, 9},           {"core:app", 32, 8},    {"core:event", 8, 4},
    {"core:image", 10, 5},    {"core:menu", 44, 22},  {"core:path", 16, 8},
    {"core:resources", 2, 1}, {"core:tray", 24, 12},  {"core:webview", 36, 4},
    {"core:window", 158, 28}, {"window-state", 6, 3},
};

class PermissionCatalogueTest : public ::testing::Test {
 protected:
  const shell::PermissionCatalogue catalogue = permission_catalogue();
};

TEST_F(PermissionCatalogueTest, HasTheManifestsWithTheirCountsInOrder) {
  std::vector<std::string> names;
  // Iterating the catalogue yields names in its own order, so this comparison checks the ordering
  // as well as the set of names.
  for (const auto& [name, manifest] : catalogue) names.push_back(name);
  std::vector<std::string> expected_names;
  for (const ManifestCounts& m : kExpected) expected_names.push_back(m.name);
  EXPECT_EQ(names, expected_names);

  size_t total = 0;
  for (const ManifestCounts& m : kExpected) {
    SCOPED_TRACE(m.name);
    const auto it = catalogue.find(m.name);
    ASSERT_NE(it, catalogue.end());
    const shell::PermissionManifest& manifest = it->second;
    EXPECT_EQ(manifest.permissions.size(), m.permissions);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->permissions.size(), m.in_default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_TRUE(manifest.permission_sets.empty());
    total += manifest.permissions.size();
  }
  // This is the sum of the table's counts: 0 + 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 6 =
  // 336. A changed row needs a changed total.
  EXPECT_EQ(total, 336u);
}

// Every command has exactly one allow- and one deny-permission naming only
// that command, and nothing else is in a manifest.
TEST_F(PermissionCatalogueTest, PermissionsComeInAllowDenyPairsOfOneCommand) {
  for (const auto& [name, manifest] : catalogue) {
    SCOPED_TRACE(name);
    std::set<std::string> allowed, denied;
    for (const auto& [identifier, permission] : manifest.permissions) {
      EXPECT_EQ(permission.identifier, identifier);
      if (identifier.starts_with("allow-")) {
        ASSERT_EQ(permission.commands_allow.size(), 1u) << identifier;
        EXPECT_TRUE(permission.commands_deny.empty()) << identifier;
        // The identifier must be exactly the prefix plus its one command, so command x must be
        // named allow-x.
        EXPECT_EQ("allow-" + permission.commands_allow[0], identifier);
        // insert returns false in second on a repeat, which catches two allow permissions for one
        // command.
        EXPECT_TRUE(allowed.insert(permission.commands_allow[0]).second);
      } else if (identifier.starts_with("deny-")) {
        ASSERT_EQ(permission.commands_deny.size(), 1u) << identifier;
        EXPECT_TRUE(permission.commands_allow.empty()) << identifier;
        EXPECT_EQ("deny-" + permission.commands_deny[0], identifier);
        EXPECT_TRUE(denied.insert(permission.commands_deny[0]).second);
      } else {
        ADD_FAILURE() << "neither allow nor deny: " << identifier;
      }
    }
    // Equal sets mean every allowed command also has a deny permission, and every denied command
    // also has an allow permission.
    EXPECT_EQ(allowed, denied);
  }
}

TEST_F(PermissionCatalogueTest, DefaultSetsAllowOnlyCommandsOfTheirManifest) {
  for (const auto& [name, manifest] : catalogue) {
    // The core manifest's default set names other manifests' defaults rather than its own
    // permissions, so it is checked separately below.
    if (name == "core") continue;
    SCOPED_TRACE(name);
    const std::vector<std::string>& members = manifest.default_set->permissions;
    // A set smaller than the list means some member appears twice.
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), members.size())
        << "duplicate member";
    for (const std::string& member : members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
  }
}

TEST_F(PermissionCatalogueTest, CoreDefaultSetGathersTheCoreManifestsDefaults) {
  const std::vector<std::string> expected = {
      "core:app:default",  "core:event:default",   "core:image:default",
      "core:menu:default", "core:path:default",    "core:resources:default",
      "core:tray:default", "core:webview:default", "core:window:default"};
  EXPECT_EQ(catalogue.at("core").default_set->permissions, expected);
}

TEST(CommandGrants, GrantNothing) {
  const shell::CommandGrants grants = command_grants();
  EXPECT_EQ(grants.catalogue.size(), 11u);
  EXPECT_TRUE(grants.grants.allowed_commands.empty());
  EXPECT_TRUE(grants.grants.denied_commands.empty());
  EXPECT_TRUE(grants.grants.command_scopes.empty());
  EXPECT_TRUE(grants.grants.global_scopes.empty());
}

}  // namespace
}  // namespace vq::config
