// The tray icon's ICO bytes (seven PNG images) as what the Linux status areas take.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <span>

namespace veltro::linux_ui {

// The StatusNotifierItem's IconPixmap: a(iiay), each image as width, height and ARGB32 pixels in
// network byte order, up to `maxSide`. A floating reference; an empty array when nothing decodes.
GVariant *iconPixmaps(std::span<const unsigned char> ico, int maxSide);

// The image of the ICO closest to `side` (the smallest at least that large, else the largest), for
// the XEmbed icon. Null when nothing decodes; the caller owns the reference.
GdkPixbuf *iconPixbuf(std::span<const unsigned char> ico, int side);

} // namespace veltro::linux_ui
