/*
 * Exercises route_command, which decides whether a caller may run a named command, and
 * is_app_page, which decides whether a frame counts as the app's own page. Callers are built
 * either as the app's own page or as a page from another origin. GrantTables holds per-command
 * lists of allowing and denying grants. refusal() turns each result into its error message, or
 * "<accepted>" when it succeeds, so that expectations are plain strings. The tests separate "not
 * allowed by ACL" refusals from "not found" for commands that pass the checks but have no handler.
 */
#include "platform/shell/core/commands.h"

#include <gtest/gtest.h>

namespace vq::shell::detail {
namespace {

const std::string kApp = "quillmoor://localhost";

// The label fills both of the caller's first two fields. The last field marks the caller as the
// app page, which the routing treats differently from other origins.
CommandCaller app_page(std::string label = "loading") {
  return CommandCaller{label, label, kApp, true};
}
CommandCaller other_page(std::string origin, std::string label = "main") {
  return CommandCaller{label, label, std::move(origin), false};
}

std::string refusal(const Result<std::string>& r) {
  return r.ok() ? "<accepted>" : r.error().message;
}

// With empty tables, a "plugin:" command is refused by the ACL even from the app page. A plain
// command from the app page passes the checks and fails only as "not found", while the same
// command from any other origin, the opaque "null" origin included, is refused. An empty name
// gives "Command  not found", with two spaces.
TEST(CommandRouting, EmptyGrantsRefuseEverything) {
  const GrantTables none;
  struct Case {
    CommandCaller caller;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {app_page(), "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {other_page("http://127.0.0.1:3000"), "plugin:window|close",
       "Command plugin:window|close not allowed by ACL"},
      {app_page(), "greet", "Command greet not found"},
      {other_page("http://127.0.0.1:3000"), "greet", "Command greet not allowed by ACL"},
      {other_page("null"), "greet", "Command greet not allowed by ACL"},
      {app_page(), "", "Command  not found"},
      {app_page(), "plugin:", "Command plugin: not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.caller.origin);
    EXPECT_EQ(refusal(route_command(none, c.caller, c.name)), c.expected);
  }
}

// The window grant leaves its origin list empty, and the test's own note calls that the
// app-pages-only default. The version grant allows every window from one listed origin. A matching
// denial wins over an allow: for the "loading" window the version command is refused even though
// the "*" allow also matches.
TEST(CommandRouting, GrantsMatchWindowAndOriginAndDenialsWin) {
  GrantTables grants;
  grants.allowed_commands["plugin:window|close"] = {CommandGrant{{"main"}, {"main"}, {}}};
  grants.allowed_commands["plugin:app|version"] = {
      CommandGrant{{"*"}, {"*"}, {"https://example.com"}}};
  grants.denied_commands["plugin:app|version"] = {CommandGrant{{"loading"}, {"loading"}, {"*"}}};

  // Granted, but no handler is registered in this shell: not found.
  EXPECT_EQ(refusal(route_command(grants, app_page("main"), "plugin:window|close")),
            "Command plugin:window|close not found");
  // Other window, or the grant's default of app pages only.
  EXPECT_EQ(refusal(route_command(grants, app_page("loading"), "plugin:window|close")),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(
      refusal(route_command(grants, other_page("https://evil.example"), "plugin:window|close")),
      "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(refusal(route_command(grants, other_page("https://example.com"), "plugin:app|version")),
            "Command plugin:app|version not found");
  EXPECT_EQ(refusal(route_command(grants, other_page("https://example.com", "loading"),
                                  "plugin:app|version")),
            "Command plugin:app|version not allowed by ACL");
}

// Both the URL and the origin must be exactly the app's own. A "null" origin from a sandboxed
// frame fails, host look-alikes ("localhost.evil", "localhostx") fail, and "about:srcdoc" fails
// even with the app's origin.
TEST(CommandRouting, AppPageNeedsBothUrlAndOrigin) {
  struct Case {
    std::string url, origin;
    bool app;
  };
  const Case cases[] = {
      {"quillmoor://localhost/index.html", kApp, true},
      {"quillmoor://localhost", kApp, true},
      {"quillmoor://localhost/index.html", "null", false},  // sandboxed frame
      {"quillmoor://localhost.evil/x", "quillmoor://localhost.evil", false},
      {"quillmoor://localhostx/", kApp, false},
      {"about:srcdoc", kApp, false},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000", false},
      {"https://localhost/", "https://localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.origin);
    EXPECT_EQ(is_app_page(c.url, c.origin), c.app);
  }
}

}  // namespace
}  // namespace vq::shell::detail
