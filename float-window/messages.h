#pragma once
// The page's script messages ("tt"): which ones the window hears, their decoding from the neutral
// value into typed messages, and the script that answers "probe".
#include "address.h"
#include "value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvi {

inline constexpr const char *kMessageHandlerName = "tt";

// A message the page posted to a named handler, with the frame it came from as the engine tells it.
struct ScriptMessage {
  std::string name;
  Value body;
  bool mainFrame = false;
  std::optional<Origin> origin; // of the frame's document; none when it has no origin of its own
};

// Only the page the window was given speaks for it: a message counts only from the main frame, and
// only while that frame shows a document of the same origin (scheme, host, port) as `page`. Frames
// inside the page, and whatever a link or a redirect led the main frame to, are not heard.
bool isFromThePage(const ScriptMessage &message, const Url &page);

// The body members the decoder reads.
inline constexpr std::array<std::string_view, 10> kMessageFields = {
    "type", "width", "height", "mode", "anchor", "dx", "dy", "x", "y", "edge"};

enum class Anchor { None, Top, Bottom };

struct ResizeMessage {
  double width = 0;
  double height = 0;
  bool compact = false; // "mode" is "compact"
  Anchor anchor = Anchor::None;
};
struct ProbeMessage {
  double height = 0;
};
struct CloseMessage {};
struct DragMessage {
  double dx = 0;
  double dy = 0;
};
struct BackdropMessage {
  double height = 0;
  bool bottomEdge = false; // "edge" is "bottom"
};
struct CursorMessage {
  double x = 0;
  double y = 0;
};

// monostate: a message to ignore (another handler name, a body that is no non-empty object, a
// missing, non-string or unknown "type").
using PageMessage = std::variant<std::monostate, ResizeMessage, ProbeMessage, CloseMessage, DragMessage,
                                 BackdropMessage, CursorMessage>;

// One pass over the body's members, so the time is linear in its size. Number fields take numbers
// and booleans (1 or 0); anything else, or a missing member, reads as 0. Word fields match a string
// with exactly that text. A key that comes twice counts with its last value.
PageMessage decodePageMessage(std::string_view handlerName, const Value &body);

// The script that hands the probe's answer ("down" or "up") to the page.
std::string probeScript(const char *answer);

} // namespace korvi
