#include "rules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace korvi {

// ---- command line -------------------------------------------------------------------------------

Args parseArguments(const std::vector<std::string> &argv) {
  Args table;
  const size_t n = argv.size();
  if (n < 2)
    return table;
  size_t i = 1;
  while (i < n) {
    if (argv[i].rfind("--", 0) != 0) {
      i += 1;
      continue;
    }
    if (i + 1 >= n) {
      i += 1;
      continue;
    }
    table[argv[i].substr(2)] = argv[i + 1];
    i += 2;
  }
  return table;
}

// ---- pid file -----------------------------------------------------------------------------------

namespace {

// Decodes UTF-8 strictly; false for malformed input (overlongs, surrogates, truncation).
bool decodeUtf8(std::string_view s, std::vector<char32_t> &out) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size())
      return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

// White space and line breaks in the Unicode sense (separators Z*, the C0 controls 9-13, NEL).
bool isUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

} // namespace

std::optional<std::int32_t> parseRecordedPid(std::string_view fileText) {
  std::vector<char32_t> cps;
  if (!decodeUtf8(fileText, cps))
    return std::nullopt;
  size_t begin = 0, end = cps.size();
  while (begin < end && isUnicodeSpace(cps[begin]))
    ++begin;
  while (end > begin && isUnicodeSpace(cps[end - 1]))
    --end;
  if (begin == end)
    return std::nullopt;
  bool negative = false;
  if (cps[begin] == U'+' || cps[begin] == U'-') {
    negative = cps[begin] == U'-';
    ++begin;
  }
  if (begin == end)
    return std::nullopt;
  std::int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (cps[i] < U'0' || cps[i] > U'9')
      return std::nullopt;
    value = value * 10 + static_cast<std::int64_t>(cps[i] - U'0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
      return std::nullopt; // stays within int64 however long the digits run
  }
  if (negative)
    value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string pidFileText(std::int64_t pid) {
  return std::to_string(pid);
}

bool mayNameOtherInstance(std::int32_t recorded, std::int64_t self) {
  return recorded > 0 && recorded != self;
}

// ---- addresses ----------------------------------------------------------------------------------

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters RFC 3986 allows anywhere in a URI, '%' checked separately.
bool isUriChar(char c) {
  if (isAlpha(c) || isDigit(c))
    return true;
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case ':':
  case '/':
  case '?':
  case '#':
  case '[':
  case ']':
  case '@':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
    return true;
  default:
    return false;
  }
}

std::string joinUrl(const Url &u) {
  std::string s = u.scheme + ":";
  if (u.authority)
    s += "//" + *u.authority;
  s += u.path;
  if (u.query)
    s += "?" + *u.query;
  if (u.fragment)
    s += "#" + *u.fragment;
  return s;
}

} // namespace

std::optional<Url> parseUrl(std::string_view text) {
  if (text.empty() || !isAlpha(text[0]))
    return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
        return std::nullopt;
      continue;
    }
    if (!isUriChar(c))
      return std::nullopt;
  }
  Url u;
  u.text = std::string(text);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  for (size_t i = 0; i < colon; ++i)
    if (!(isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
      return std::nullopt;
  u.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    u.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // host[:port] after the last '@'; an IP literal sits in brackets and may hold colons.
    const size_t at = authority.rfind('@');
    std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && authority.find('@') != at)
      return std::nullopt; // an '@' inside the user part must be percent-encoded
    size_t portColon = std::string_view::npos;
    if (!hostPort.empty() && hostPort[0] == '[') {
      const size_t close = hostPort.find(']');
      if (close == std::string_view::npos)
        return std::nullopt;
      if (close + 1 < hostPort.size()) {
        if (hostPort[close + 1] != ':')
          return std::nullopt;
        portColon = close + 1;
      }
    } else {
      if (hostPort.find('[') != std::string_view::npos || hostPort.find(']') != std::string_view::npos)
        return std::nullopt;
      portColon = hostPort.find(':');
      if (portColon != std::string_view::npos && hostPort.find(':', portColon + 1) != std::string_view::npos)
        return std::nullopt;
    }
    if (portColon != std::string_view::npos) {
      for (char c : hostPort.substr(portColon + 1))
        if (!isDigit(c))
          return std::nullopt;
    }
    u.authority = std::string(authority);
  }
  u.path = std::string(rest);
  return u;
}

Url healthUrlOf(const Url &page) {
  Url h = page;
  h.path = kHealthPath;
  h.query.reset();
  h.text = joinUrl(h);
  return h;
}

// ---- window construction ------------------------------------------------------------------------

std::optional<double> readNumber(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  switch (text[0]) {
  case ' ':
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
    return std::nullopt;
  default:
    break;
  }
  const std::string copy(text);
  if (copy.size() != std::char_traits<char>::length(copy.c_str()))
    return std::nullopt; // an embedded NUL leaves characters over
  // The toolkit may have switched the process to the user's locale; numbers are read in C's.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  uselocale(previous);
  if (end == copy.c_str() || static_cast<size_t>(end - copy.c_str()) != copy.size())
    return std::nullopt;
  return value;
}

double readDimension(const Args &args, const std::string &key, double fallback, double minimum) {
  const auto it = args.find(key);
  if (it == args.end())
    return fallback;
  const auto value = readNumber(it->second);
  if (!value)
    return fallback;
  if (std::isnan(*value))
    return minimum;
  return std::max(*value, minimum);
}

std::string readTitle(const Args &args) {
  const auto it = args.find("title");
  return it == args.end() ? std::string(kDefaultTitle) : it->second;
}

Rect visibleAreaOr(const std::optional<Rect> &windowScreen, const std::optional<Rect> &mainScreen) {
  if (windowScreen)
    return *windowScreen;
  if (mainScreen)
    return *mainScreen;
  return {0, 0, 1440, 900};
}

double capToVisible(double size, double visibleExtent) {
  const double capped = std::min(visibleExtent - 2 * kWindowMargin, size);
  return std::isnan(capped) || capped < 1 ? 1 : capped;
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

// ---- heartbeat ----------------------------------------------------------------------------------

bool healthOk(const HttpResult &r) {
  return !r.transportError && r.isHttp && r.status == 200;
}

HeartbeatStep heartbeatStep(std::int64_t failures, bool ok) {
  if (ok)
    return {0, false};
  const std::int64_t next = failures + 1;
  return {next, next >= kFailuresToGiveUp};
}

// ---- trust --------------------------------------------------------------------------------------

AuthDisposition trustDecision(const AuthChallenge &c) {
  if (c.method != AuthMethod::ServerTrust || !c.hasServerTrust)
    return AuthDisposition::PerformDefaultHandling;
  for (const char *loopback : {"127.0.0.1", "localhost", "::1"})
    if (c.host == loopback)
      return AuthDisposition::UseCredential;
  return AuthDisposition::PerformDefaultHandling;
}

// ---- offline page -------------------------------------------------------------------------------

const char *const kOfflinePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{height:100%}"
    "body{margin:0;display:grid;place-items:center;background:#1c1c1e;color:#f2f2f7;"
    "font:13px -apple-system,system-ui,\"PingFang SC\",sans-serif;text-align:center;padding:20px;"
    "box-sizing:border-box}"
    ".t{display:block;font-size:14px;font-weight:bold;margin-bottom:6px}"
    ".h{color:#98989f;line-height:1.5}"
    "</style></head><body><div>"
    "<b class=\"t\">连接不到工时服务</b>"
    "<div class=\"h\">korvi 可能正在重启。稍后从侧栏重新打开即可。</div>"
    "</div></body></html>";

// ---- layout -------------------------------------------------------------------------------------

Rect trafficLightFrame(const Rect &r, double windowHeight, double target) {
  const double bottom = (windowHeight - target) + r.height * -0.5;
  return {r.x, bottom, r.width, r.height};
}

BackdropLayout backdropLayout(const Rect &b, double backdropTop, const std::string &edge) {
  if (backdropTop > 0) {
    const double h = backdropTop < b.height ? backdropTop : b.height;
    const double y = edge == "bottom" ? 0 : b.height - h;
    return {{0, y, b.width, h}, true};
  }
  return {b, false};
}

// ---- page messages ------------------------------------------------------------------------------

double numberField(const Value &body, const std::string &key) {
  const Value *v = body.find(key);
  if (!v)
    return 0;
  if (v->isNumber())
    return v->asNumber();
  if (v->isBool())
    return v->asBool() ? 1 : 0;
  return 0;
}

bool stringFieldIs(const Value &body, const std::string &key, const std::string &word) {
  const Value *v = body.find(key);
  return v && v->isString() && v->asString() == word;
}

MessageType messageType(const std::string &name, const Value &body) {
  if (name != kMessageHandlerName)
    return MessageType::None;
  if (!body.isObject() || body.size() == 0)
    return MessageType::None;
  const Value *type = body.find("type");
  if (!type || !type->isString())
    return MessageType::None;
  const std::string &t = type->asString();
  if (t == "resize")
    return MessageType::Resize;
  if (t == "probe")
    return MessageType::Probe;
  if (t == "close")
    return MessageType::Close;
  if (t == "drag")
    return MessageType::Drag;
  if (t == "backdrop")
    return MessageType::Backdrop;
  if (t == "cursor")
    return MessageType::Cursor;
  return MessageType::None;
}

std::optional<Rect> resizedFrame(const Rect &F, const Rect &V, double width, double height, Anchor anchor) {
  if (!(width > 0) || !(height > 0))
    return std::nullopt;
  const double margin = kWindowMargin;
  const double w = capToVisible(std::max(width, kMinimumWidth), V.width);
  const double h = capToVisible(std::max(height, kMinimumHeight), V.height);
  double y;
  switch (anchor) {
  case Anchor::Top:
    y = F.maxY() - h >= V.minY() + margin ? F.maxY() - h : F.minY();
    break;
  case Anchor::Bottom:
    y = std::min(V.maxY() - margin - h, F.minY());
    break;
  case Anchor::None:
  default:
    y = F.minY();
    if (F.minY() + h > V.maxY() - margin)
      y = std::max(F.maxY() - h, V.minY() + margin);
    break;
  }
  // A window already above the visible area (or one that arrived with a non-finite frame) would keep
  // its top off screen; the top edge is held at the visible area's top instead.
  if (!(y <= V.maxY() - h))
    y = V.maxY() - h;
  y = std::max(y, V.minY() + margin);
  double x = std::min(V.maxX() - margin - w, std::max(F.minX(), V.minX() + margin));
  if (std::isnan(x))
    x = V.minX() + margin;
  return Rect{x, y, w, h};
}

const char *probeAnswer(const Rect &F, const Rect &V, double height) {
  return V.minY() + kWindowMargin <= F.maxY() - height ? "down" : "up";
}

std::string probeScript(const char *answer) {
  return std::string("window.__ttPick && window.__ttPick('") + answer + "')";
}

std::optional<Point> draggedOrigin(const Rect &F, double dx, double dy) {
  if (dx == 0 && dy == 0)
    return std::nullopt;
  const Point p{F.minX() + dx, F.minY() - dy};
  if (!std::isfinite(p.x) || !std::isfinite(p.y))
    return std::nullopt;
  return p;
}

Point displayPoint(const Point &s, double primaryHeight) {
  return {s.x, primaryHeight - s.y};
}

} // namespace korvi
