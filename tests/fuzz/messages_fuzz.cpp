// Page messages on the controller over the fake platform: bodies of any shape built from the input
// (random types, NaN, ±inf, huge and negative numbers, repeated keys), and posted structures of any
// shape (deep, wide, shared or cyclic) read through the shared value builder, on screens of any
// place and size. The builder keeps within its limits; after each message the window, buttons,
// backdrop, answers and cursor are what the rules say, and no rule leaves a NaN or an infinity in a
// frame that was finite. A message from a frame inside the page, or from another origin, changes
// nothing.
#include "fake_platform.h"
#include "fuzz_common.h"
#include "value_builder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace korvi;
using P = ControllerProbe;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const char *const kKeys[] = {"type", "width", "height", "mode", "anchor", "dx", "dy", "x", "y", "edge"};
const char *const kWords[] = {"resize", "probe",  "close", "drag",   "backdrop", "cursor", "compact", "top",
                              "bottom", "Resize", "",      "Bottom", "resize ",  "300",    "tt",      "none"};

double number(FuzzedDataProvider &in) {
  static const double special[] = {kNaN,
                                   kInf,
                                   -kInf,
                                   0.0,
                                   -0.0,
                                   1e308,
                                   -1e308,
                                   5e-324,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest(),
                                   300,
                                   48,
                                   16,
                                   8,
                                   1,
                                   -1,
                                   1e9,
                                   -1e9,
                                   2147483648.0,
                                   9007199254740993.0};
  switch (in.ConsumeIntegralInRange(0, 3)) {
  case 0:
    return in.PickValueInArray(special);
  case 1:
    return in.ConsumeFloatingPoint<double>();
  default:
    return static_cast<double>(in.ConsumeIntegralInRange<int>(-5000, 5000)) / (in.ConsumeBool() ? 1 : 4);
  }
}

std::string word(FuzzedDataProvider &in) {
  return in.ConsumeBool() ? std::string(in.PickValueInArray(kWords)) : in.ConsumeRandomLengthString(12);
}

Value value(FuzzedDataProvider &in, int depth) {
  const int kind = in.ConsumeIntegralInRange(0, depth > 3 ? 3 : 5);
  switch (kind) {
  case 0:
    return Value::null();
  case 1:
    return Value::boolean(in.ConsumeBool());
  case 2:
    return Value::number(number(in));
  case 3:
    return Value::string(word(in));
  case 4: {
    Value items = Value::array();
    const int count = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < count; ++i)
      items.append(value(in, depth + 1));
    return items;
  }
  default: {
    Value o = Value::object();
    const int n = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < n; ++i)
      o.add(in.ConsumeBool() ? std::string(in.PickValueInArray(kKeys)) : in.ConsumeRandomLengthString(8),
            value(in, depth + 1));
    return o;
  }
  }
}

// What a page can post, as a graph: any node may hold any other, itself included, so a structure
// can be deep, wide, shared or cyclic. Read by the same builder the backends use.
struct PostedGraph {
  using Handle = int;
  struct Node {
    SourceKind kind;
    double number = 0;
    std::string text;
    size_t length = 0; // the length it claims: a page's string may be far longer than its word
    std::vector<int> children;
    int width = 0; // how many members or items it claims, the children repeated
  };
  std::vector<Node> nodes;
  static const std::string &keyOf(int at) {
    static const std::string keys[] = {"type", "width", "height", "mode", "anchor", "dx",
                                       "dy",   "x",     "y",      "edge", "k"};
    return keys[at % 11];
  }
  SourceKind kindOf(int node) { return nodes[node].kind; }
  bool boolean(int node) { return nodes[node].number != 0; }
  double number(int node) { return nodes[node].number; }
  std::optional<std::string> string(int node, size_t maxBytes) {
    if (nodes[node].length > maxBytes)
      return std::nullopt;
    return nodes[node].text;
  }
  template <class Each> void items(int node, size_t max, Each each) {
    const Node &n = nodes[node];
    for (int at = 0; at < n.width && static_cast<size_t>(at) < max && !n.children.empty(); ++at)
      if (!each(n.children[at % n.children.size()]))
        return;
  }
  template <class Each> void members(int node, size_t max, Each each) {
    const Node &n = nodes[node];
    for (int at = 0; at < n.width && static_cast<size_t>(at) < max && !n.children.empty(); ++at)
      if (!each(keyOf(at), n.children[at % n.children.size()]))
        return;
  }
  template <class Each> void member(int node, std::string_view key, Each each) {
    const Node &n = nodes[node];
    // The last member under the key among those listed: keys repeat every 11 members.
    for (int at = n.width - 1; at >= 0 && at >= n.width - 11 && !n.children.empty(); --at)
      if (keyOf(at) == key)
        return each(n.children[at % n.children.size()]);
  }
};

PostedGraph graph(FuzzedDataProvider &in) {
  PostedGraph g;
  const int count = in.ConsumeIntegralInRange(1, 12);
  for (int i = 0; i < count; ++i) {
    PostedGraph::Node node;
    node.kind = static_cast<SourceKind>(in.ConsumeIntegralInRange(0, 6));
    node.number = number(in);
    // Now and then a string just past the builder's limit.
    node.text = in.PickValueInArray(kWords);
    node.length = in.ConsumeIntegralInRange(0, 15) ? node.text.size() : ValueLimits{}.stringBytes + 1;
    const int children = in.ConsumeIntegralInRange(0, 3);
    for (int c = 0; c < children; ++c)
      node.children.push_back(in.ConsumeIntegralInRange(0, count - 1));
    node.width = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 12) : in.ConsumeIntegralInRange(0, 100000);
    g.nodes.push_back(std::move(node));
  }
  return g;
}

size_t countValues(const Value &v) {
  size_t count = 1;
  for (const Value &item : v.items())
    count += countValues(item);
  return count;
}
int depthOf(const Value &v) {
  int deepest = 0;
  for (const Value &item : v.items())
    deepest = std::max(deepest, depthOf(item));
  return 1 + deepest;
}
size_t widest(const Value &v) {
  size_t most = v.size();
  for (const Value &item : v.items())
    most = std::max(most, widest(item));
  return most;
}

// A message body: mostly an object with a type and the fields the types read.
Value body(FuzzedDataProvider &in) {
  if (in.ConsumeIntegralInRange(0, 9) == 0)
    return value(in, 0);
  if (in.ConsumeIntegralInRange(0, 39) == 0) {
    // A posted structure of any shape, through the builder: it keeps within its limits. Rarer than
    // the others: a wide one makes thousands of values.
    PostedGraph posted = graph(in);
    const Value built = buildValue(posted, 0, ValueLimits{}, kMessageFields); // as the backends build bodies
    const ValueLimits limits;
    PROPERTY(countValues(built) <= limits.nodes, "the builder made %zu values", countValues(built));
    PROPERTY(depthOf(built) <= limits.depth + 1, "the builder went %d deep", depthOf(built));
    PROPERTY(widest(built) <= limits.width, "the builder kept %zu members", widest(built));
    return built;
  }
  Value o = Value::object();
  if (in.ConsumeIntegralInRange(0, 7))
    o.add("type",
          in.ConsumeIntegralInRange(0, 7) ? Value::string(in.PickValueInArray(kWords)) : value(in, 1));
  const int n = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < n; ++i) {
    const std::string key = in.PickValueInArray(kKeys);
    const int shape = in.ConsumeIntegralInRange(0, 5);
    o.add(key, shape < 3   ? Value::number(number(in))
               : shape < 4 ? Value::string(in.PickValueInArray(kWords))
                           : value(in, 1));
  }
  return o;
}

// The rules' own reading of fields: the last member of a key counts.
double num(const Value &b, const char *key) {
  const Value *v = b.find(key);
  if (!v)
    return 0;
  if (v->isNumber())
    return v->asNumber();
  if (v->isBool())
    return v->asBool() ? 1 : 0;
  return 0;
}
bool is(const Value &b, const char *key, const char *w) {
  const Value *v = b.find(key);
  return v && v->isString() && v->asString() == w;
}

std::string show(const Rect &r) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "(%g, %g, %g x %g)", r.x, r.y, r.width, r.height);
  return buf;
}

Rect screen(FuzzedDataProvider &in) {
  return {static_cast<double>(in.ConsumeIntegralInRange(-4000, 4000)),
          static_cast<double>(in.ConsumeIntegralInRange(-4000, 4000)),
          static_cast<double>(in.ConsumeIntegralInRange(320, 8000)),
          static_cast<double>(in.ConsumeIntegralInRange(320, 5000))};
}

// Sums of doubles may land a few rounding steps past an edge they were computed from; a step grows
// with the numbers (near 1e308 it is about 1e292).
bool atMost(double a, double b) {
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return a <= b + 1e-9 * scale;
}

bool inside(const Rect &r, const Rect &outer) {
  return atMost(outer.minX(), r.minX()) && atMost(r.maxX(), outer.maxX()) && atMost(outer.minY(), r.minY()) &&
         atMost(r.maxY(), outer.maxY());
}

bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}
bool same(const Rect &a, const Rect &b) {
  return same(a.x, b.x) && same(a.y, b.y) && same(a.width, b.width) && same(a.height, b.height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  FakePlatform p;
  const int screens = in.ConsumeIntegralInRange(0, 3);
  p.mainVisible = screens & 1 ? std::optional<Rect>(screen(in)) : std::nullopt;
  p.windowVisible = screens & 2 ? std::optional<Rect>(screen(in)) : std::nullopt;
  p.primaryFrame = in.ConsumeBool() ? std::optional<Rect>(screen(in)) : std::nullopt;
  const Rect V = visibleAreaOr(p.windowVisible, p.mainVisible);
  p.argv = {"KorviTimeFloat", "--url", "http://127.0.0.1:8080/time-tracker/float"};
  const Origin page{"http", "127.0.0.1", 8080};
  auto d = std::make_shared<Controller>(p, p);
  p.controller = d;
  d->onLaunched(p.argv);
  p.runMainQueue();
  PROPERTY(p.window && p.window->frame.isFinite(), "no finite window after launch");
  if (in.ConsumeBool()) // wherever a user or an earlier drag left it, finite or not
    p.window->frame = {number(in), number(in), std::fabs(number(in)), std::fabs(number(in))};

  for (int m = 0; m < 48 && in.remaining_bytes() > 0; ++m) {
    const std::string name = in.ConsumeIntegralInRange(0, 15) ? "tt" : word(in);
    // Mostly the page's own main frame; now and then a frame inside it, or another origin.
    const int frame = in.ConsumeIntegralInRange(0, 11);
    const bool mainFrame = frame != 0;
    const Origin origin = frame == 1 ? Origin{"http", "127.0.0.1", 9090} : page;
    const bool heard = mainFrame && frame != 1;
    const ScriptMessage message{name, body(in), mainFrame, origin}; // made once: costly to copy
    const Value &b = message.body;
    const Rect F = p.window->frame;
    const bool compact0 = P::compactBar(*d);
    const double top0 = P::backdropTop(*d);
    const BackdropEdge edge0 = P::backdropEdge(*d);
    const size_t scripts0 = p.web->scripts.size(), warps0 = p.warps.size();
    const int terminates0 = p.terminateCalls;

    d->onPageMessage(message);

    const Rect G = p.window->frame;
    const Value *typeValue = name == "tt" && b.isObject() && b.size() > 0 ? b.find("type") : nullptr;
    const std::string type = typeValue && typeValue->isString() ? typeValue->asString() : "";
    if (F.isFinite())
      PROPERTY(G.isFinite(), "%s left a non-finite frame %s (was %s)", type.c_str(), show(G).c_str(),
               show(F).c_str());
    if (G.isFinite()) { // views laid out in a window of no finite size cannot be finite either
      for (TitleBarButton k : kTitleBarButtons)
        PROPERTY(std::isfinite(p.button(k).centre), "%s left a non-finite button place", type.c_str());
      PROPERTY(p.backdrop->frame.isFinite(), "%s left a non-finite backdrop frame", type.c_str());
    }

    const bool sideEffects = heard && (type == "resize" || type == "probe" || type == "close" ||
                                       type == "drag" || type == "backdrop" || type == "cursor");
    if (!sideEffects) {
      PROPERTY(same(G, F) && P::compactBar(*d) == compact0 && same(P::backdropTop(*d), top0),
               "ignored message [%s] type [%s] changed the window", fuzz::printable(name).c_str(),
               fuzz::printable(type).c_str());
      PROPERTY(p.web->scripts.size() == scripts0 && p.warps.size() == warps0 &&
                   p.terminateCalls == terminates0 && P::backdropEdge(*d) == edge0,
               "ignored message [%s] had an effect", fuzz::printable(type).c_str());
      continue;
    }

    if (type == "resize") {
      const double width = num(b, "width"), height = num(b, "height");
      const bool compact = is(b, "mode", "compact");
      const bool top = is(b, "anchor", "top"), bottom = is(b, "anchor", "bottom");
      PROPERTY(P::compactBar(*d) == compact, "compact flag not stored");
      if (!(width > 0 && height > 0)) {
        PROPERTY(same(G, F), "refused resize %g x %g moved the window to %s", width, height, show(G).c_str());
        continue;
      }
      const double w = std::min(V.width - 16, std::max(width, 300.0));
      const double h = std::min(V.height - 16, std::max(height, 48.0));
      PROPERTY(G.isFinite(), "resize %g x %g from %s gave %s", width, height, show(F).c_str(),
               show(G).c_str());
      PROPERTY(G.width == w && G.height == h, "resize %g x %g on %s gave size %g x %g, the rule %g x %g",
               width, height, show(V).c_str(), G.width, G.height, w, h);
      PROPERTY(inside(G, {V.x + 8, V.y + 8, V.width - 16, V.height - 16}),
               "resize left %s outside the visible area %s (was %s)", show(G).c_str(), show(V).c_str(),
               show(F).c_str());
      if (F.isFinite()) {
        PROPERTY(G.x == std::min(V.maxX() - 8 - w, std::max(F.minX(), V.minX() + 8)), "x %g from %s on %s",
                 G.x, show(F).c_str(), show(V).c_str());
        double y;
        if (top)
          y = F.maxY() - h >= V.minY() + 8 ? F.maxY() - h : F.minY();
        else if (bottom)
          y = std::min(V.maxY() - 8 - h, F.minY());
        else
          y = F.minY() + h > V.maxY() - 8 ? std::max(F.maxY() - h, V.minY() + 8) : F.minY();
        // Our one addition to the anchors as written: a top that would end above the area is
        // held 8 points below its top edge, as the other edges are (a window dragged up there, or a
        // top anchor growing upward).
        if (!(y <= V.maxY() - 8 - h))
          y = V.maxY() - 8 - h;
        y = std::max(y, V.minY() + 8);
        PROPERTY(G.y == y, "anchor %s: y %g, the rule %g (from %s on %s)",
                 top      ? "top"
                 : bottom ? "bottom"
                          : "none",
                 G.y, y, show(F).c_str(), show(V).c_str());
      }
      const bool hidden = compact && bottom;
      PROPERTY(p.button(TitleBarButton::Close).hidden == hidden &&
                   p.button(TitleBarButton::Miniaturize).hidden == hidden,
               "buttons hidden should be %d", hidden);
      PROPERTY(p.button(TitleBarButton::Zoom).hidden, "zoom button shown");
    } else if (type == "probe") {
      const double height = num(b, "height");
      PROPERTY(p.web->scripts.size() == scripts0 + 1, "probe not answered");
      const char *answer = V.minY() + 8 <= F.maxY() - height ? "down" : "up";
      PROPERTY(p.web->scripts.back() == std::string("window.__ttPick && window.__ttPick('") + answer + "')",
               "probe %g from %s answered %s", height, show(F).c_str(), p.web->scripts.back().c_str());
      PROPERTY(same(G, F), "probe moved the window");
    } else if (type == "close") {
      PROPERTY(p.terminateCalls == terminates0 + 1, "close did not terminate");
    } else if (type == "drag") {
      const double dx = num(b, "dx"), dy = num(b, "dy");
      // The window keeps its size; a frame that is not finite is never taken.
      const Rect moved{F.x + dx, F.y - dy, F.width, F.height};
      if ((dx == 0 && dy == 0) || !moved.isFinite())
        PROPERTY(same(G, F), "drag %g,%g moved to %s", dx, dy, show(G).c_str());
      else
        PROPERTY(G == moved, "drag %g,%g from %s gave %s", dx, dy, show(F).c_str(), show(G).c_str());
    } else if (type == "backdrop") {
      const double height = num(b, "height");
      PROPERTY(P::backdropTop(*d) == height || (std::isnan(height) && std::isnan(P::backdropTop(*d))),
               "backdrop height");
      PROPERTY(P::backdropEdge(*d) == (is(b, "edge", "bottom") ? BackdropEdge::Bottom : BackdropEdge::Top),
               "backdrop edge");
      const Rect content{0, 0, G.width, G.height};
      if (content.isFinite())
        PROPERTY(inside(p.backdrop->frame, content), "backdrop %s outside the content %s",
                 show(p.backdrop->frame).c_str(), show(content).c_str());
    } else if (type == "cursor") {
      const double x = num(b, "x"), y = num(b, "y");
      const double H = p.primaryFrame ? p.primaryFrame->height : F.height;
      const Point display{F.x + x, H - (F.y + (F.height - y))};
      if (std::isfinite(display.x) && std::isfinite(display.y)) {
        PROPERTY(p.warps.size() == warps0 + 1, "cursor %g,%g not warped", x, y);
        PROPERTY(p.warps.back() == display, "cursor %g,%g warped to %g,%g, the rule %g,%g", x, y,
                 p.warps.back().x, p.warps.back().y, display.x, display.y);
      } else {
        PROPERTY(p.warps.size() == warps0, "cursor warped to a point off every display");
      }
    }
  }
  return 0;
}
