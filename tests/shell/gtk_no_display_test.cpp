// Without a display a builder over the GTK backend fails with a description the
// entry point can report. Each case runs in its own process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/shell/gtk/gtk_backend_factory.h"
#include "platform/shell/shell.h"
#include "tests/shell/test_context.h"

namespace vq::shell {
namespace {

TEST(GtkBackendWithoutDisplay, BuildFailsWhenNoDisplayIsNamed) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Builder builder(gtk::make_gtk_backend());
  Result<App> app = builder.build(testing::make_context());
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

TEST(GtkBackendWithoutDisplay, BuildFailsWhenTheDisplayIsNotThere) {
  ::setenv("DISPLAY", ":4242", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  Builder builder(gtk::make_gtk_backend());
  Result<App> app = builder.build(testing::make_context());
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "cannot open display: :4242");
}

}  // namespace
}  // namespace vq::shell
