#pragma once
// Where the window goes and how big it is: placement, the page's resize, probe and drag rules, the
// title-bar buttons and the backdrop. Pure geometry in AppKit points.
#include "geometry.h"
#include "messages.h"

#include <optional>
#include <string>
#include <vector>

namespace korvi {

inline constexpr const char *kFrameAutosaveName = "KorviTimeTrackerFloat";
inline constexpr double kOnScreenTolerance = 8;
inline constexpr double kPlacementInset = 24;
inline constexpr double kCornerRadius = 16;
inline constexpr double kWindowMargin = 8;
inline constexpr double kCompactButtonCentre = 28;
inline constexpr double kNormalButtonDrop = 4;

// The visible area used by the rules: the window's screen, else the main screen, else 1440 x 900.
Rect visibleAreaOr(const std::optional<Rect> &windowScreen, const std::optional<Rect> &mainScreen);

// A size from the command line: kept unless it is infinite or larger than the visible extent of
// the screen the window is placed on; then that extent less 16 points, never below the minimum.
double capCommandLineSize(double size, double visibleExtent, double minimum);

// A restored frame at the size the window opens with: its lower-left corner (AppKit's frame origin,
// what the user placed) stays, unless a taller window would then reach above the visible area where
// the saved one did not: then its top is held 8 points below the area's top.
Rect restoredFrame(const Rect &saved, double width, double height, const Rect &visible);

// Where a window goes after the saved frame was (or was not) restored. nullopt: leave it where it is.
std::optional<Point> placementOrigin(bool savedFrameApplied, const Rect &frame,
                                     const std::optional<Rect> &screenVisibleFrame);

// After the screens changed: none when the frame still meets a screen's visible area (as at the start,
// within 8 points) or there is no screen. Otherwise the frame moved into the visible area of the
// nearest screen (the first of equally near ones), with the 8-point margin on every side: its size
// kept where it fits, else that area's less the margins, never below the minimum.
std::optional<Rect> frameOnRemainingScreens(const Rect &frame, const std::vector<Rect> &visibleAreas);

// The window frame after a page resize, or nullopt when the request is ignored (width or height not
// above 0). The rule's margins hold on every side, the top included: a window that would end above
// the visible area is held 8 points below its top.
std::optional<Rect> resizedFrame(const Rect &frame, const Rect &visible, double width, double height,
                                 Anchor anchor);

// "down" when a panel of `height` fits below the window's top edge, else "up".
const char *probeAnswer(const Rect &frame, const Rect &visible, double height);

// The window origin after a drag; nullopt when nothing moves (no movement, or a result that is not
// finite).
std::optional<Point> draggedOrigin(const Rect &frame, double dx, double dy);

// Display coordinates (origin top-left of the primary screen, y down) of a screen point.
Point displayPoint(const Point &screen, double primaryHeight);

// The button's new frame in window coordinates: same x and size, centre `target` below the top of a
// window of height `windowHeight`.
Rect trafficLightFrame(const Rect &inWindow, double windowHeight, double target);

enum class BackdropEdge { Top, Bottom };

struct BackdropLayout {
  Rect frame; // in the content, origin lower left
  bool band;  // band: the content's corners square and unclipped
  friend bool operator==(const BackdropLayout &, const BackdropLayout &) = default;
};
// A band of `backdropTop` (at most the content's height) along `edge`, or, for 0 or less (or NaN),
// the whole content.
BackdropLayout backdropLayout(const Rect &contentBounds, double backdropTop, BackdropEdge edge);

} // namespace korvi
