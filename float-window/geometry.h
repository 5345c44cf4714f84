#pragma once
// Rectangles and points in AppKit points: origin at the lower-left corner, y growing upward.
#include <cmath>

namespace korvi {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point &, const Point &) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midY() const { return y + height / 2; }
  bool isFinite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
  }
  friend bool operator==(const Rect &, const Rect &) = default;
};

// CGRectInset with negative insets grows the rectangle on every side.
inline Rect insetRect(const Rect &r, double dx, double dy) {
  return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
}

// CGRectIntersectsRect: a shared area of positive size.
inline bool rectsIntersect(const Rect &a, const Rect &b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY() &&
         a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0;
}

} // namespace korvi
