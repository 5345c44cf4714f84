// Monitors and the two coordinate systems: AppKit's (origin at the primary monitor's lower-left
// corner, y up) and X's root window (origin top-left of the whole screen, y down). The primary
// monitor need not sit at the root's origin, so both x and y are shifted.
#include "gtk_support.h"

namespace korvi {

using namespace gtk;

GdkMonitor *gtk::primaryMonitor() {
  GdkDisplay *display = gdk_display_get_default();
  if (!display)
    return nullptr;
  GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

namespace {

// The primary monitor in root coordinates; without one, the root's own origin stands in.
GdkRectangle primaryGeometry() {
  GdkRectangle geometry{0, 0, 0, 0};
  if (GdkMonitor *monitor = primaryMonitor())
    gdk_monitor_get_geometry(monitor, &geometry);
  return geometry;
}

} // namespace

Rect GtkPlatform::toAppKit(const RootRect &rect) {
  const GdkRectangle primary = primaryGeometry();
  return {static_cast<double>(rect.x - primary.x),
          static_cast<double>((primary.y + primary.height) - (rect.y + rect.height)),
          static_cast<double>(rect.width), static_cast<double>(rect.height)};
}

RootRect GtkPlatform::toRoot(const Rect &frame) {
  const GdkRectangle primary = primaryGeometry();
  return {clampToInt(frame.x + primary.x), clampToInt((primary.y + primary.height) - frame.maxY()),
          std::max(1, clampToInt(frame.width)), std::max(1, clampToInt(frame.height))};
}

namespace {
RootRect rootOf(const GdkRectangle &r) {
  return {r.x, r.y, r.width, r.height};
}
} // namespace

// A monitor's area less panels and docks, in AppKit coordinates; none without a monitor.
std::optional<Rect> GtkPlatform::visibleFrameOf(GdkMonitor *monitor) {
  if (!monitor)
    return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return toAppKit(rootOf(area));
}

ScreenAreas GtkPlatform::screens() {
  ScreenAreas areas;
  GdkMonitor *primary = primaryMonitor();
  areas.mainVisible = visibleFrameOf(primary);
  GdkDisplay *display = gdk_display_get_default();
  GdkWindow *gdkWindow = window ? gtk_widget_get_window(window->window) : nullptr;
  if (display && gdkWindow && gtk_widget_get_mapped(window->window))
    areas.windowVisible = visibleFrameOf(gdk_display_get_monitor_at_window(display, gdkWindow));
  if (primary) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(primary, &geometry);
    areas.primaryFrame = toAppKit(rootOf(geometry));
  }
  if (areas.mainVisible)
    areas.allVisible.push_back(*areas.mainVisible);
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int index = 0; index < count; ++index) {
    GdkMonitor *monitor = gdk_display_get_monitor(display, index);
    if (monitor != primary)
      if (const auto visible = visibleFrameOf(monitor))
        areas.allVisible.push_back(*visible);
  }
  return areas;
}

void GtkPlatform::watchScreens() {
  GdkScreen *screen = gdk_screen_get_default();
  if (!screen || screensWatch)
    return;
  screensWatch = g_signal_connect(screen, "monitors-changed", G_CALLBACK(+[](GdkScreen *, gpointer data) {
                                    static_cast<GtkPlatform *>(data)->screensChanged();
                                  }),
                                  this);
}

void GtkPlatform::screensChanged() {
  GtkWindowState *windowState = window.get();
  if (!windowState)
    return;
  // The window stands where it stood on the root window, but AppKit coordinates start at the primary
  // monitor, which may have changed: its frame is read again from where it stands (or is about to).
  if (windowState->placeKnown) {
    const std::optional<RootRect> standing =
        windowState->requested.empty() ? windowState->lastConfigured : windowState->requested.back();
    if (standing && !(toAppKit(*standing) == windowState->frame)) {
      windowState->frame = toAppKit(*standing);
      scheduleFrameSave();
    }
  }
  if (auto c = controller())
    c->onScreensChanged();
}

void GtkPlatform::warpCursor(const Point &display) {
  // Display coordinates start at the primary monitor's top-left corner.
  GdkDisplay *gdkDisplay = gdk_display_get_default();
  if (!gdkDisplay || !primaryMonitor())
    return;
  const GdkRectangle primary = primaryGeometry();
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdkDisplay));
  if (!pointer)
    return;
  gdk_device_warp(pointer, gdk_display_get_default_screen(gdkDisplay), clampToInt(primary.x + display.x),
                  clampToInt(primary.y + display.y));
}

} // namespace korvi
