/*
 * Turns the tray icon's ICO images into the two forms the Linux status areas take: an a(iiay)
 * array of ARGB pixel buffers for the StatusNotifierItem, or one pixbuf for the XEmbed icon. Each
 * embedded image is decoded by a GdkPixbuf loader; argb then repacks its pixels.
 */
#include "icon_images.h"

#include "../ico.h"

#include <cstddef>
#include <vector>

namespace veltro::linux_ui {
namespace {
GdkPixbuf *decode(std::span<const unsigned char> bytes) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  GdkPixbuf *pixbuf = nullptr;
  // Both write and close must succeed; a failed write still closes the loader before it is
  // released.
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so a reference is taken before the loader is unreferenced.
    if (pixbuf)
      g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// RGBA (not premultiplied) to ARGB32 in network byte order: A, R, G, B per pixel.
GVariant *argb(GdkPixbuf *pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Output rows are packed at w*4 bytes, while source rows advance by rowstride, which may include
  // padding.
  std::vector<guchar> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar *p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
      guchar *q = out.data() + (static_cast<size_t>(y) * w + x) * 4;
      // RGBA (10,20,30,128) becomes 128,10,20,30; a three-channel image gets alpha 255.
      q[0] = alpha ? p[3] : 255;
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  GVariant *data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, out.data(), out.size(), 1);
  return g_variant_new("(ii@ay)", w, h, data);
}
} // namespace

GVariant *iconPixmaps(std::span<const unsigned char> ico, int maxSide) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IcoImage &image : icoImages(ico)) {
    // Oversized images are skipped, and images that fail to decode are left out, so the array may
    // be empty.
    if (image.side > maxSide)
      continue;
    if (GdkPixbuf *pixbuf = decode(image.bytes)) {
      g_variant_builder_add_value(&builder, argb(pixbuf));
      g_object_unref(pixbuf);
    }
  }
  return g_variant_builder_end(&builder);
}

GdkPixbuf *iconPixbuf(std::span<const unsigned char> ico, int side) {
  const auto image = pickIcoImage(ico, side);
  return image ? decode(image->bytes) : nullptr;
}

} // namespace veltro::linux_ui
