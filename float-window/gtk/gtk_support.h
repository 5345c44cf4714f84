#pragma once
// Small pieces the GTK backend's files share: callbacks held by GLib sources, number conversions,
// the primary monitor and a rounded rectangle.
#include "gtk_platform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace korvi::gtk {

inline constexpr double kTitleBarHeight = 28;
inline constexpr const char *kAppDir = "KorviTimeFloat";
// Beside the program: the web process extension that hands the page's messages over.
inline constexpr const char *kExtensionFolder = "korvi-web-extension";

// One heap-held callback per GLib source.
struct Callback {
  std::function<void()> run;
  bool repeats = false;
};
inline gboolean runCallback(gpointer data) {
  auto *callback = static_cast<Callback *>(data);
  callback->run();
  return callback->repeats ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
inline void freeCallback(gpointer data) {
  delete static_cast<Callback *>(data);
}

inline int clampToInt(double value) {
  if (std::isnan(value))
    return 0;
  const double low = std::numeric_limits<int>::min() / 2, high = std::numeric_limits<int>::max() / 2;
  return static_cast<int>(std::lround(std::clamp(value, low, high)));
}

// The primary monitor (else the first), or null without a display.
GdkMonitor *primaryMonitor();

// A rounded rectangle as a cairo path.
void roundedRectPath(cairo_t *cr, double x, double y, double width, double height, double radius);

} // namespace korvi::gtk
