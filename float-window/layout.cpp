#include "layout.h"

#include "command_line.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvi {

Rect visibleAreaOr(const std::optional<Rect> &windowScreen, const std::optional<Rect> &mainScreen) {
  if (windowScreen)
    return *windowScreen;
  if (mainScreen)
    return *mainScreen;
  return {0, 0, 1440, 900};
}

double capCommandLineSize(double size, double visibleExtent, double minimum) {
  if (std::isfinite(size) && !(size > visibleExtent))
    return size;
  const double capped = visibleExtent - 2 * kWindowMargin;
  return std::isnan(capped) || capped < minimum ? minimum : capped;
}

Rect restoredFrame(const Rect &saved, double width, double height, const Rect &visible) {
  const double highestTop = std::max(visible.maxY() - kWindowMargin, saved.maxY());
  const double y = saved.y + height > highestTop ? highestTop - height : saved.y;
  return {saved.x, y, width, height};
}

std::optional<Point> placementOrigin(bool savedFrameApplied, const Rect &frame,
                                     const std::optional<Rect> &visible) {
  if (!visible)
    return std::nullopt;
  if (savedFrameApplied) {
    const Rect grown = insetRect(*visible, -kOnScreenTolerance, -kOnScreenTolerance);
    if (rectsIntersect(grown, frame))
      return std::nullopt;
  }
  return Point{visible->minX() + kPlacementInset, visible->minY() + kPlacementInset};
}

namespace {

// How far apart two rectangles are: 0 when they touch or overlap.
double distanceBetween(const Rect &a, const Rect &b) {
  const double dx = std::max({0.0, a.minX() - b.maxX(), b.minX() - a.maxX()});
  const double dy = std::max({0.0, a.minY() - b.maxY(), b.minY() - a.maxY()});
  return std::hypot(dx, dy);
}

// An extent that fits between the margins as it is, else the room there, never below the minimum.
double fittedExtent(double extent, double room, double minimum) {
  if (std::isfinite(extent) && extent <= room)
    return extent;
  return std::isnan(room) || room < minimum ? minimum : room;
}

// A coordinate held between the margins, the low one winning when the window is larger.
double heldWithin(double start, double low, double extent, double high) {
  const double held = std::min(start, high - extent);
  return std::isnan(held) || held < low ? low : held;
}

} // namespace

std::optional<Rect> frameOnRemainingScreens(const Rect &frame, const std::vector<Rect> &visibleAreas) {
  if (visibleAreas.empty())
    return std::nullopt;
  const Rect *nearest = &visibleAreas.front();
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (const Rect &area : visibleAreas) {
    if (frame.isFinite() && rectsIntersect(insetRect(area, -kOnScreenTolerance, -kOnScreenTolerance), frame))
      return std::nullopt;
    const double distance = distanceBetween(frame, area);
    if (distance < nearestDistance) {
      nearest = &area;
      nearestDistance = distance;
    }
  }
  const Rect &area = *nearest;
  const double margin = kWindowMargin;
  const double width = fittedExtent(frame.width, area.width - 2 * margin, kMinimumWidth);
  const double height = fittedExtent(frame.height, area.height - 2 * margin, kMinimumHeight);
  return Rect{heldWithin(frame.x, area.minX() + margin, width, area.maxX() - margin),
              heldWithin(frame.y, area.minY() + margin, height, area.maxY() - margin), width, height};
}

namespace {

// The rule's size: the minimum first, then the screen cap; a visible area narrower than the margins
// still leaves a window of one point.
double resizedExtent(double requested, double minimum, double visibleExtent) {
  const double capped = std::min(visibleExtent - 2 * kWindowMargin, std::max(requested, minimum));
  return std::isnan(capped) || capped < 1 ? 1 : capped;
}

} // namespace

std::optional<Rect> resizedFrame(const Rect &frame, const Rect &visible, double width, double height,
                                 Anchor anchor) {
  if (!(width > 0) || !(height > 0))
    return std::nullopt;
  const double margin = kWindowMargin;
  const double newWidth = resizedExtent(width, kMinimumWidth, visible.width);
  const double newHeight = resizedExtent(height, kMinimumHeight, visible.height);
  double y;
  switch (anchor) {
  case Anchor::Top:
    y = frame.maxY() - newHeight >= visible.minY() + margin ? frame.maxY() - newHeight : frame.minY();
    break;
  case Anchor::Bottom:
    y = std::min(visible.maxY() - margin - newHeight, frame.minY());
    break;
  case Anchor::None:
  default:
    y = frame.minY();
    if (frame.minY() + newHeight > visible.maxY() - margin)
      y = std::max(frame.maxY() - newHeight, visible.minY() + margin);
    break;
  }
  // A window already above the visible area (or one that arrived with a non-finite frame) would keep
  // its top off screen; its top is held at the same margin as the other edges instead.
  if (!(y <= visible.maxY() - margin - newHeight))
    y = visible.maxY() - margin - newHeight;
  y = std::max(y, visible.minY() + margin);
  double x = std::min(visible.maxX() - margin - newWidth, std::max(frame.minX(), visible.minX() + margin));
  if (std::isnan(x))
    x = visible.minX() + margin;
  return Rect{x, y, newWidth, newHeight};
}

const char *probeAnswer(const Rect &frame, const Rect &visible, double height) {
  return visible.minY() + kWindowMargin <= frame.maxY() - height ? "down" : "up";
}

std::optional<Point> draggedOrigin(const Rect &frame, double dx, double dy) {
  if (dx == 0 && dy == 0)
    return std::nullopt;
  const Point origin{frame.minX() + dx, frame.minY() - dy};
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y))
    return std::nullopt;
  return origin;
}

Point displayPoint(const Point &screen, double primaryHeight) {
  return {screen.x, primaryHeight - screen.y};
}

Rect trafficLightFrame(const Rect &inWindow, double windowHeight, double target) {
  const double bottom = (windowHeight - target) + inWindow.height * -0.5;
  return {inWindow.x, bottom, inWindow.width, inWindow.height};
}

BackdropLayout backdropLayout(const Rect &bounds, double backdropTop, BackdropEdge edge) {
  if (backdropTop > 0) {
    const double height = backdropTop < bounds.height ? backdropTop : bounds.height;
    const double y = edge == BackdropEdge::Bottom ? 0 : bounds.height - height;
    return {{0, y, bounds.width, height}, true};
  }
  return {bounds, false};
}

} // namespace korvi
