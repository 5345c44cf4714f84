#pragma once
// The window program's pure rules: no OS, no state. Each is a table-tested function.
#include "geometry.h"
#include "value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

// ---- command line -------------------------------------------------------------------------------

using Args = std::map<std::string, std::string>;

// "--key value" pairs; loose words are skipped, a trailing key without a value is dropped, the last
// occurrence of a key wins.
Args parseArguments(const std::vector<std::string> &argv);

// ---- pid file -----------------------------------------------------------------------------------

// The recorded process id: UTF-8 text, Unicode white space trimmed, then a signed 32-bit decimal.
std::optional<std::int32_t> parseRecordedPid(std::string_view fileText);

// What the pid file holds: the id in decimal, nothing else.
std::string pidFileText(std::int64_t pid);

// Whether a recorded id may name another running instance. Ids of 0 or below address process
// groups for kill(), never one process, so they never count as a live instance.
bool mayNameOtherInstance(std::int32_t recorded, std::int64_t self);

// ---- addresses ----------------------------------------------------------------------------------

// An absolute URL (RFC 3986 syntax), kept as given and split into its parts.
struct Url {
  std::string text; // exactly as parsed or joined
  std::string scheme;
  std::optional<std::string> authority; // userinfo@host:port, raw
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend bool operator==(const Url &a, const Url &b) { return a.text == b.text; }
};

std::optional<Url> parseUrl(std::string_view text);

// The service's health address for a page: same scheme, user, host, port and fragment, the path
// "/time-tracker/api/health", no query.
Url healthUrlOf(const Url &page);

inline constexpr const char *kHealthPath = "/time-tracker/api/health";

// ---- window construction ------------------------------------------------------------------------

inline constexpr double kDefaultWidth = 360;
inline constexpr double kMinimumWidth = 300;
inline constexpr double kDefaultHeight = 56;
inline constexpr double kMinimumHeight = 48;
inline constexpr const char *kDefaultTitle = "工时";
inline constexpr const char *kFrameAutosaveName = "KorviTimeTrackerFloat";
inline constexpr double kOnScreenTolerance = 8;
inline constexpr double kPlacementInset = 24;
inline constexpr double kCornerRadius = 16;
inline constexpr double kPageRequestTimeout = 60;
inline constexpr const char *kMessageHandlerName = "tt";

// strtod in the C locale over the whole text; empty, a leading blank or trailing characters read as
// absent (nullopt).
std::optional<double> readNumber(std::string_view text);

// A size option: default when absent or unreadable, the larger of value and minimum, NaN gives the
// minimum.
double readDimension(const Args &args, const std::string &key, double fallback, double minimum);

// The title option, verbatim (also when empty), else "工时".
std::string readTitle(const Args &args);

// The visible area used for size caps: the window's screen, else the main screen, else 1440 x 900.
Rect visibleAreaOr(const std::optional<Rect> &windowScreen, const std::optional<Rect> &mainScreen);

// Caps a content size to the visible area less 16 points (as a page resize does), never below one
// point; an infinite or oversized command-line size lands here.
double capToVisible(double size, double visibleExtent);

// Where a window goes after the saved frame was (or was not) restored. nullopt: leave it where it is.
std::optional<Point> placementOrigin(bool savedFrameApplied, const Rect &frame,
                                     const std::optional<Rect> &screenVisibleFrame);

// ---- heartbeat ----------------------------------------------------------------------------------

inline constexpr double kHeartbeatInterval = 5.0;
inline constexpr double kHealthTimeout = 2.0;
inline constexpr std::int64_t kFailuresToGiveUp = 3;

struct HttpResult {
  bool transportError = true; // refused, timed out, TLS failure, cancelled
  bool isHttp = false;        // an HTTP response arrived
  int status = 0;             // final status after redirects
};

bool healthOk(const HttpResult &result);

struct HeartbeatStep {
  std::int64_t failures;
  bool giveUp;
};
HeartbeatStep heartbeatStep(std::int64_t failures, bool ok);

// ---- trust --------------------------------------------------------------------------------------

enum class AuthMethod { ServerTrust, HttpBasic, HttpDigest, ClientCertificate, Other };
enum class AuthDisposition { UseCredential, PerformDefaultHandling };

struct AuthChallenge {
  AuthMethod method = AuthMethod::Other;
  bool hasServerTrust = false;
  std::string host;
};

AuthDisposition trustDecision(const AuthChallenge &challenge);

// ---- offline page -------------------------------------------------------------------------------

extern const char *const kOfflinePage;

// ---- layout -------------------------------------------------------------------------------------

inline constexpr double kCompactButtonCentre = 28;
inline constexpr double kNormalButtonDrop = 4;
inline constexpr double kWindowMargin = 8;

// The button's new frame in window coordinates: same x and size, centre `target` below the top of a
// window of height `windowHeight`.
Rect trafficLightFrame(const Rect &inWindow, double windowHeight, double target);

struct BackdropLayout {
  Rect frame;
  bool band; // band: content view corners square and unclipped
};
BackdropLayout backdropLayout(const Rect &contentBounds, double backdropTop, const std::string &edge);

// ---- page messages ------------------------------------------------------------------------------

// Number fields: numbers (and booleans, which the page's bridge delivers as numbers); anything else
// or a missing key reads as 0.
double numberField(const Value &body, const std::string &key);
// String fields match only a string with exactly that text.
bool stringFieldIs(const Value &body, const std::string &key, const std::string &word);

enum class MessageType { None, Resize, Probe, Close, Drag, Backdrop, Cursor };
MessageType messageType(const std::string &name, const Value &body);

enum class Anchor { None, Top, Bottom };

// The window frame after a page resize, or nullopt when the request is ignored (width or height not
// above 0). The frame always lies inside the visible area.
std::optional<Rect> resizedFrame(const Rect &frame, const Rect &visible, double width, double height,
                                 Anchor anchor);

// "down" when a panel of `height` fits below the window's top edge, else "up".
const char *probeAnswer(const Rect &frame, const Rect &visible, double height);
std::string probeScript(const char *answer);

// The window origin after a drag; nullopt when nothing moves (no movement, or a result that is not
// finite).
std::optional<Point> draggedOrigin(const Rect &frame, double dx, double dy);

// Display coordinates (origin top-left of the primary screen, y down) of a screen point.
Point displayPoint(const Point &screen, double primaryHeight);

} // namespace korvi
