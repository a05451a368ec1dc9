/*
 * Turns the default window icon, straight-alpha RGBA pixels held as constant data, into a
 * GdkPixbuf for the windows without copying the pixels.
 */
#include "platform/shell/gtk/icon.h"

namespace vq::shell::gtk {

GObjectPtr<GdkPixbuf> make_window_icon(const std::optional<DefaultWindowIcon>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0) return {};
  // Four bytes per pixel: a 16x16 icon needs exactly 1024 bytes, and any other length gives an
  // empty pointer.
  const size_t expected = size_t{icon->width} * icon->height * 4;
  if (icon->rgba.size() != expected) return {};
  // The pixels are constant data of the program: no copy.
  GBytes* bytes = g_bytes_new_static(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

}  // namespace vq::shell::gtk
