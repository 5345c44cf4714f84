// Where the window goes and how big it is: placement, the resize, probe and drag rules, the
// title-bar buttons, the backdrop and the cursor's display point.
#include "layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvi;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(CommandLineSize, OnlyInfiniteOrLargerThanVisibleIsCapped) {
  struct Case {
    double size, visible, minimum, expected;
  };
  const Case cases[] = {
      {360, 1440, 300, 360},   {1430, 1440, 300, 1430}, {1440, 1440, 300, 1440}, // within the screen: kept
      {1441, 1440, 300, 1424}, {5000, 1440, 300, 1424}, {kInf, 900, 48, 884},    // beyond it: visible less 16
      {kInf, 200, 300, 300},   {400, 310, 300, 300},    {kInf, kNaN, 48, 48},    // never below the minimum
  };
  for (const auto &c : cases)
    EXPECT_EQ(capCommandLineSize(c.size, c.visible, c.minimum), c.expected) << c.size << " on " << c.visible;
}

TEST(Placement, Table) {
  const Rect visible{0, 40, 1440, 830};
  struct Case {
    bool saved;
    Rect frame;
    std::optional<Rect> visible;
    std::optional<Point> expected;
  };
  const Case cases[] = {
      {false, {0, 0, 360, 56}, visible, Point{24, 64}},         // first run: visible minimum + 24
      {false, {500, 500, 360, 56}, std::nullopt, std::nullopt}, // no screen: stays
      {true, {700, 300, 360, 56}, visible, std::nullopt},       // saved frame on screen: kept
      {true, {-365, 300, 360, 56}, visible, std::nullopt},      // 3 points inside the grown frame
      {true, {-368, 300, 360, 56}, visible, Point{24, 64}},     // just touching: not kept
      {true, {100, 40 - 8 - 56 + 1, 360, 56}, visible, std::nullopt},
      {true, {100, 878, 360, 56}, visible, Point{24, 64}},   // above the grown frame
      {true, {5000, 3000, 360, 56}, visible, Point{24, 64}}, // monitor gone
      {true, {5000, 3000, 360, 56}, std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(placementOrigin(c.saved, c.frame, c.visible), c.expected)
        << c.saved << " " << c.frame.x << "," << c.frame.y;
  }
}

TEST(RestoredFrame, KeepsTheSavedPlaceAtTheOpeningSize) {
  const Rect visible{0, 40, 1440, 830}; // top at 870
  struct Case {
    const char *what;
    Rect saved;
    double width, height;
    Rect expected;
  };
  const Case cases[] = {
      {"a screen-sized frame: its lower-left corner", {8, 48, 1424, 814}, 360, 56, {8, 48, 360, 56}},
      {"a panel open above the bar", {700, 100, 360, 400}, 360, 56, {700, 100, 360, 56}},
      {"the same size: as saved", {700, 500, 360, 56}, 360, 56, {700, 500, 360, 56}},
      {"a mini bar at the top grows down", {100, 832, 300, 30}, 360, 56, {100, 806, 360, 56}},
      {"a mini bar ending exactly at the margin", {100, 806, 300, 56}, 360, 56, {100, 806, 360, 56}},
      {"already above the area: not pulled down", {100, 880, 300, 30}, 360, 56, {100, 854, 360, 56}},
      {"off to the left: the place kept for the on-screen check",
       {-1000, 100, 1100, 200},
       360,
       56,
       {-1000, 100, 360, 56}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(restoredFrame(c.saved, c.width, c.height, visible), c.expected) << c.what;
}

TEST(VisibleArea, FallsBackToMainScreenThenDefault) {
  const Rect a{10, 20, 800, 600}, b{0, 0, 1920, 1050};
  EXPECT_EQ(visibleAreaOr(a, b), a);
  EXPECT_EQ(visibleAreaOr(std::nullopt, b), b);
  EXPECT_EQ(visibleAreaOr(std::nullopt, std::nullopt), (Rect{0, 0, 1440, 900}));
}

TEST(BackdropLayout, Table) {
  const Rect b{0, 0, 360, 56};
  const BackdropEdge top = BackdropEdge::Top, bottom = BackdropEdge::Bottom;
  struct Case {
    double top;
    BackdropEdge edge;
    Rect frame;
    bool band;
  };
  const Case cases[] = {
      {0, top, b, false},
      {40, top, {0, 16, 360, 40}, true},
      {40, bottom, {0, 0, 360, 40}, true},
      {100, top, {0, 0, 360, 56}, true},
      {100, bottom, {0, 0, 360, 56}, true},
      {kInf, top, {0, 0, 360, 56}, true},
      {-5, top, b, false},
      {kNaN, bottom, b, false},
      {-kInf, top, b, false},
  };
  for (const auto &c : cases) {
    const auto l = backdropLayout(b, c.top, c.edge);
    const char *edge = c.edge == bottom ? "bottom" : "top";
    EXPECT_EQ(l.frame, c.frame) << c.top << " " << edge;
    EXPECT_EQ(l.band, c.band) << c.top << " " << edge;
  }
}

TEST(TrafficLightFrame, CentreSitsTargetBelowTop) {
  const Rect r{7, 36, 14, 16};
  const Rect n = trafficLightFrame(r, 56, 18);
  EXPECT_EQ(n, (Rect{7, 30, 14, 16}));
  EXPECT_EQ(56 - n.midY(), 18);
}

TEST(ScreensChanged, AWindowOffEveryScreenMovesToTheNearest) {
  const Rect laptop{0, 0, 1440, 875};       // the main screen, a menu bar above
  const Rect right{1440, -200, 1920, 1080}; // a monitor to its right
  const Rect lowered{0, 0, 1024, 743};      // the laptop at a lower resolution
  const Rect small{0, 0, 200, 40};          // smaller than the window's minimum
  struct Case {
    const char *what;
    Rect frame;
    std::vector<Rect> screens;
    std::optional<Rect> expected;
  };
  const Case cases[] = {
      {"still on its screen", {700, 500, 360, 56}, {laptop, right}, std::nullopt},
      {"partly on a screen", {1400, 500, 360, 56}, {laptop}, std::nullopt},
      {"within 8 points of one", {1447, 500, 360, 56}, {laptop}, std::nullopt},
      {"no screen at all", {3000, 500, 360, 56}, {}, std::nullopt},
      // The right-hand monitor unplugged: to the laptop's right edge, its height kept.
      {"its monitor unplugged", {2500, 300, 360, 56}, {laptop}, Rect{1072, 300, 360, 56}},
      {"below the lowered resolution", {1200, 800, 360, 56}, {lowered}, Rect{656, 679, 360, 56}},
      // The nearer of two screens, not the main one.
      {"the nearest screen", {3500, 500, 360, 56}, {laptop, right}, Rect{2992, 500, 360, 56}},
      {"left of every screen", {-900, -500, 360, 56}, {laptop, right}, Rect{8, 8, 360, 56}},
      // A window larger than the screen now: the screen's area less the margins.
      {"too large to fit", {2000, 0, 1900, 1000}, {lowered}, Rect{8, 8, 1008, 727}},
      {"never below the minimum", {500, 500, 360, 56}, {small}, Rect{8, 8, 300, 48}},
      {"a frame that is not finite", {kNaN, 0, 360, 56}, {laptop, right}, Rect{8, 8, 360, 56}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(frameOnRemainingScreens(c.frame, c.screens), c.expected) << c.what;
}

TEST(ResizeRule, Table) {
  const Rect V{0, 0, 1440, 900};
  struct Case {
    const char *what;
    Rect F;
    double width, height;
    Anchor anchor;
    std::optional<Rect> expected;
  };
  const Case cases[] = {
      {"minimums", {100, 100, 360, 56}, 200, 30, Anchor::None, Rect{100, 100, 300, 48}},
      {"screen cap", {100, 100, 360, 56}, 5000, 5000, Anchor::None, Rect{8, 8, 1424, 884}},
      {"unrounded", {100, 100, 360, 56}, 420.5, 60.25, Anchor::None, Rect{100, 100, 420.5, 60.25}},
      {"left margin", {2, 100, 360, 56}, 360, 56, Anchor::None, Rect{8, 100, 360, 56}},
      {"right margin", {1300, 100, 360, 56}, 360, 56, Anchor::None, Rect{1072, 100, 360, 56}},
      {"top keeps top", {100, 500, 360, 56}, 360, 300, Anchor::Top, Rect{100, 256, 360, 300}},
      {"top near bottom keeps bottom", {100, 20, 360, 56}, 360, 300, Anchor::Top, Rect{100, 20, 360, 300}},
      {"top exactly at margin", {100, 8, 360, 300}, 360, 56, Anchor::Top, Rect{100, 252, 360, 56}},
      {"bottom keeps bottom", {100, 100, 360, 56}, 360, 300, Anchor::Bottom, Rect{100, 100, 360, 300}},
      {"bottom pushed down", {100, 700, 360, 56}, 360, 300, Anchor::Bottom, Rect{100, 592, 360, 300}},
      {"none keeps bottom", {100, 100, 360, 56}, 360, 300, Anchor::None, Rect{100, 100, 360, 300}},
      {"none keeps top", {100, 800, 360, 56}, 360, 300, Anchor::None, Rect{100, 556, 360, 300}},
      {"none top kept, bottom margin", {100, 100, 360, 56}, 360, 880, Anchor::None, Rect{100, 8, 360, 880}},
      {"below the visible area", {100, -500, 360, 56}, 360, 56, Anchor::None, Rect{100, 8, 360, 56}},
      {"above the visible area", {100, 5000, 360, 56}, 360, 56, Anchor::Top, Rect{100, 836, 360, 56}},
      {"top pushed past the margin", {100, 880, 360, 20}, 360, 56, Anchor::None, Rect{100, 836, 360, 56}},
      {"width 0 ignored", {100, 100, 360, 56}, 0, 56, Anchor::None, std::nullopt},
      {"negative height ignored", {100, 100, 360, 56}, 360, -1, Anchor::None, std::nullopt},
      {"NaN ignored", {100, 100, 360, 56}, kNaN, 56, Anchor::None, std::nullopt},
      {"infinite is capped", {100, 100, 360, 56}, kInf, kInf, Anchor::Bottom, Rect{8, 8, 1424, 884}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(resizedFrame(c.F, V, c.width, c.height, c.anchor), c.expected) << c.what;
}

TEST(ProbeRule, Table) {
  const Rect V{0, 40, 1440, 830};
  EXPECT_STREQ(probeAnswer({100, 100, 360, 56}, V, 100), "down"); // 156 - 100 = 56 >= 48
  EXPECT_STREQ(probeAnswer({100, 100, 360, 56}, V, 108), "down"); // exactly at the margin
  EXPECT_STREQ(probeAnswer({100, 100, 360, 56}, V, 109), "up");
  EXPECT_STREQ(probeAnswer({100, 100, 360, 56}, V, 0), "down");
  EXPECT_STREQ(probeAnswer({100, -20, 360, 56}, V, 0), "up"); // top below the margin
  EXPECT_STREQ(probeAnswer({100, 100, 360, 56}, V, kNaN), "up");
}

TEST(DragRule, Table) {
  const Rect F{100, 100, 360, 56};
  EXPECT_EQ(draggedOrigin(F, 0, 0), std::nullopt);
  EXPECT_EQ(draggedOrigin(F, 0, 10), (Point{100, 90})); // dy runs downward
  EXPECT_EQ(draggedOrigin(F, -30, -5), (Point{70, 105}));
  EXPECT_EQ(draggedOrigin(F, -5000, 0), (Point{-4900, 100})); // no clamping
  EXPECT_EQ(draggedOrigin(F, kInf, 0), std::nullopt);
  EXPECT_EQ(draggedOrigin(F, kNaN, 1), std::nullopt);
  EXPECT_EQ(draggedOrigin({1e308, 0, 1, 1}, 1e308, 0), std::nullopt); // overflows to infinity
}

TEST(DisplayPoint, FlipsAgainstThePrimaryScreen) {
  EXPECT_EQ(displayPoint({10, 890}, 900), (Point{10, 10}));
  EXPECT_EQ(displayPoint({0, 0}, 900), (Point{0, 900}));
}
