// Tables for the window program's pure rules.
#include "address.h"
#include "command_line.h"
#include "heartbeat.h"
#include "layout.h"
#include "messages.h"
#include "offline_page.h"
#include "pid_file.h"
#include "trust.h"
#include "value_builder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <variant>

using namespace korvi;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

// ---- command line -------------------------------------------------------------------------------

TEST(ParseArguments, Table) {
  struct Case {
    std::vector<std::string> argv;
    Args expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"prog"}, {}},
      {{"prog", "--url", "http://a/"}, {{"url", "http://a/"}}},
      {{"prog", "--url"}, {}},                                           // trailing key dropped
      {{"prog", "--url", ""}, {{"url", ""}}},                            // empty value kept
      {{"prog", "--title", "--url", "http://a/"}, {{"title", "--url"}}}, // value may start with --
      {{"prog", "--url", "A", "--url", "B"}, {{"url", "B"}}},            // last wins
      {{"prog", "--url=http://a/"}, {}},                                 // key url=..., nothing follows
      {{"prog", "--url=http://a/", "x"}, {{"url=http://a/", "x"}}},      // and it swallows the next one
      {{"prog", "word", "--url", "A", "other"}, {{"url", "A"}}},         // loose words skipped
      {{"prog", "--", "v"}, {{"", "v"}}},                                // "--" alone is the empty key
      {{"prog", "--URL", "A"}, {{"URL", "A"}}},                          // case matters
      {{"prog", "-url", "A"}, {}},                                       // one dash is a loose word
      {{"prog", "--width", "400", "--height", "80", "--title", "t", "--pid-file", "/p", "--url", "u"},
       {{"width", "400"}, {"height", "80"}, {"title", "t"}, {"pid-file", "/p"}, {"url", "u"}}},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.argv)
      shown += "[" + a + "]";
    EXPECT_EQ(parseArguments(c.argv), c.expected) << shown;
  }
}

// ---- pid file -----------------------------------------------------------------------------------

TEST(RecordedPid, Table) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"123", 123},
      {"  123 \n", 123},
      {"\t\r\n42\r\n", 42},
      {"+5", 5},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"\xC2\xA0"
       "42\xE3\x80\x80",
       42}, // no-break space and ideographic space trimmed
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"4 2", std::nullopt},
      {"++4", std::nullopt},
      {"0x10", std::nullopt},
      {"\xEF\xBC\x94\xEF\xBC\x92", std::nullopt}, // full-width digits are no ASCII digits
      {"\xFF"
       "42",
       std::nullopt},               // not UTF-8
      {"42\xC0\xAF", std::nullopt}, // overlong encoding
      {std::string("4\0"
                   "2",
                   3),
       std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parseRecordedPid(c.text), c.expected) << "text: " << c.text;
}

TEST(RecordedPid, WrittenTextReadsBack) {
  for (std::int64_t pid : {1, 42, 4194304, 2147483647}) {
    const std::string text = pidFileText(pid);
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    EXPECT_EQ(parseRecordedPid(text), pid);
  }
}

TEST(RecordedPid, OnlyPositiveOtherIdsNameAnInstance) {
  EXPECT_TRUE(mayNameOtherInstance(17, 4242));
  EXPECT_FALSE(mayNameOtherInstance(4242, 4242)); // ourselves
  EXPECT_FALSE(mayNameOtherInstance(0, 4242));    // kill(0, 0) asks about our own process group
  EXPECT_FALSE(mayNameOtherInstance(-1, 4242));   // kill(-1, 0) asks about every process
}

// ---- addresses ----------------------------------------------------------------------------------

TEST(HealthUrl, Table) {
  struct Case {
    const char *page;
    const char *health;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/app/float?mode=compact", "http://127.0.0.1:8080/time-tracker/api/health"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/time-tracker/api/health"},
      {"https://user:pw@localhost:9/x?y#frag", "https://user:pw@localhost:9/time-tracker/api/health#frag"},
      {"http://[::1]:7000/time-tracker/float", "http://[::1]:7000/time-tracker/api/health"},
      {"http://h/p?", "http://h/time-tracker/api/health"},
      {"http://h/a?b?c#d?e", "http://h/time-tracker/api/health#d?e"},
      {"HTTP://Host.Example/A", "HTTP://Host.Example/time-tracker/api/health"},
      {"about:blank", "about:/time-tracker/api/health"},
  };
  for (const auto &c : cases) {
    const auto url = parseUrl(c.page);
    ASSERT_TRUE(url) << c.page;
    EXPECT_EQ(url->text, c.page);
    EXPECT_EQ(healthUrlOf(*url).text, c.health) << c.page;
  }
}

TEST(ParseUrl, RefusesOnlyWhatHasNoSchemeOrNoHost) {
  for (const char *text :
       {"", "   ", "/time-tracker/float", "127.0.0.1:8080/x", "ht tp://h/", "http:foo", "http:/foo",
        "http://", "http:///x", "https://:8080/", "http://h x/", "http://host:80a/", "http://[::1/",
        "http://h:1:2/", "http://h<x>/", "http://\xFF\xFE/"})
    EXPECT_FALSE(parseUrl(text)) << text;
}

TEST(ParseUrl, EncodesWhatABrowserAcceptsAsThePlatformParserDoes) {
  struct Case {
    const char *given;
    const char *encoded;
  };
  const Case cases[] = {
      // Valid addresses stay exactly as they are, letter case included.
      {"http://127.0.0.1:8080/time-tracker/float?mode=compact",
       "http://127.0.0.1:8080/time-tracker/float?mode=compact"},
      {"HTTP://Host.Example/A?b=%41#c", "HTTP://Host.Example/A?b=%41#c"},
      {"about:blank", "about:blank"},
      {"file:///tmp/x", "file:///tmp/x"},
      // Non-ASCII paths, queries and fragments, as UTF-8.
      {"http://127.0.0.1:8080/工时?项目=甲#段",
       "http://127.0.0.1:8080/%E5%B7%A5%E6%97%B6?%E9%A1%B9%E7%9B%AE=%E7%94%B2#%E6%AE%B5"},
      // Characters an address may not hold, and a '%' that starts no escape.
      {"http://h/a b\"c<d>e^f`g{h|i}j\\k", "http://h/a%20b%22c%3Cd%3Ee%5Ef%60g%7Bh%7Ci%7Dj%5Ck"},
      {"http://h/%zz/%4", "http://h/%25zz/%254"},
      {"http://h/[x]?q=[y]#a#b", "http://h/%5Bx%5D?q=%5By%5D#a%23b"},
      {"http://a@b@c/", "http://a%40b@c/"},
      // Blanks around, tabs and line breaks inside.
      {"  http://h/x\n\ty \r\n", "http://h/xy"},
      // Host names to their IDNA form, after the browsers' case mapping; ASCII hosts untouched.
      {"http://例子.测试:9000/", "http://xn--fsqu00a.xn--0zwm56d:9000/"},
      {"https://BÜCHER.de/", "https://xn--bcher-kva.de/"},
      {"http://münchen。de/", "http://xn--mnchen-3ya.de/"},
      {"http://[::1]:7000/x", "http://[::1]:7000/x"},
  };
  for (const auto &c : cases) {
    const auto url = parseUrl(c.given);
    ASSERT_TRUE(url) << c.given;
    EXPECT_EQ(url->text, c.encoded) << c.given;
    // What it encodes is an address already: a second pass changes nothing.
    EXPECT_EQ(parseUrl(url->text)->text, url->text) << c.given;
  }
}

TEST(ParseUrl, TheHealthAddressOfAnEncodedPageIsEncodedToo) {
  EXPECT_EQ(healthUrlOf(*parseUrl("http://例子:8080/工时?a=b#段")).text,
            "http://xn--fsqu00a:8080/time-tracker/api/health#%E6%AE%B5");
}

TEST(ParseUrl, EqualityIsTheWholeText) {
  EXPECT_EQ(*parseUrl("http://a/x"), *parseUrl("http://a/x"));
  EXPECT_FALSE(*parseUrl("http://a/x") == *parseUrl("http://a/x?"));
  EXPECT_FALSE(*parseUrl("http://a/x") == *parseUrl("http://A/x"));
}

// ---- size, title, placement ---------------------------------------------------------------------

TEST(ReadDimension, Table) {
  struct Case {
    std::optional<std::string> value;
    double expected; // width: default 360, minimum 300
  };
  const Case cases[] = {
      {std::nullopt, 360}, {"", 360},       {"200", 300},   {"420.5", 420.5}, {"400", 400},
      {" 400", 360},       {"\t400", 360},  {"400px", 360}, {"400 ", 360},    {"nan", 300},
      {"NAN", 300},        {"-1e9", 300},   {"+500", 500},  {"5e2", 500},     {"0x1p9", 512},
      {"inf", kInf},       {"1e999", kInf}, {"abc", 360},   {"4,5e2", 360},
  };
  for (const auto &c : cases) {
    Args args;
    if (c.value)
      args["width"] = *c.value;
    EXPECT_EQ(readDimension(args, "width", 360, 300), c.expected) << (c.value ? *c.value : "(absent)");
  }
}

TEST(ReadDimension, IgnoresTheProcessLocale) {
  // A locale with a decimal comma must not change how "420.5" reads.
  const char *previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  Args args{{"height", "420.5"}};
  EXPECT_EQ(readDimension(args, "height", 56, 48), 420.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ReadTitle, VerbatimOrDefault) {
  EXPECT_EQ(readTitle({}), "工时");
  EXPECT_EQ(readTitle({{"title", ""}}), "");
  EXPECT_EQ(readTitle({{"title", " Zeit "}}), " Zeit ");
}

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

TEST(VisibleArea, FallsBackToMainScreenThenDefault) {
  const Rect a{10, 20, 800, 600}, b{0, 0, 1920, 1050};
  EXPECT_EQ(visibleAreaOr(a, b), a);
  EXPECT_EQ(visibleAreaOr(std::nullopt, b), b);
  EXPECT_EQ(visibleAreaOr(std::nullopt, std::nullopt), (Rect{0, 0, 1440, 900}));
}

// ---- heartbeat and trust ------------------------------------------------------------------------

TEST(HealthOk, OnlyAFinal200) {
  EXPECT_TRUE(healthOk({false, true, 200}));
  for (int status : {204, 201, 301, 404, 500, 0})
    EXPECT_FALSE(healthOk({false, true, status})) << status;
  EXPECT_FALSE(healthOk({true, false, 0}));
  EXPECT_FALSE(healthOk({true, true, 200})); // an error wins over a status
  EXPECT_FALSE(healthOk({false, false, 200}));
}

TEST(Heartbeat, CountsConsecutiveFailures) {
  struct Step {
    bool ok;
    std::int64_t failures;
    bool giveUp;
  };
  const std::vector<Step> steps = {{false, 1, false}, {false, 2, false}, {true, 0, false},
                                   {false, 1, false}, {false, 2, false}, {false, 3, true}};
  std::int64_t failures = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto s = heartbeatStep(failures, steps[i].ok);
    EXPECT_EQ(s.failures, steps[i].failures) << "step " << i;
    EXPECT_EQ(s.giveUp, steps[i].giveUp) << "step " << i;
    failures = s.failures;
  }
}

TEST(Trust, Table) {
  struct Case {
    AuthChallenge challenge;
    AuthDisposition expected;
  };
  const auto use = AuthDisposition::UseCredential;
  const auto def = AuthDisposition::PerformDefaultHandling;
  const Case cases[] = {
      {{AuthMethod::ServerTrust, true, "127.0.0.1"}, use},
      {{AuthMethod::ServerTrust, true, "localhost"}, use},
      {{AuthMethod::ServerTrust, true, "::1"}, use},
      {{AuthMethod::ServerTrust, true, "LOCALHOST"}, def},
      {{AuthMethod::ServerTrust, true, "Localhost"}, def},
      {{AuthMethod::ServerTrust, true, "127.0.0.2"}, def},
      {{AuthMethod::ServerTrust, true, "[::1]"}, def},
      {{AuthMethod::ServerTrust, true, "localhost."}, def},
      {{AuthMethod::ServerTrust, true, "example.com"}, def},
      {{AuthMethod::ServerTrust, false, "127.0.0.1"}, def}, // no trust to accept
      {{AuthMethod::HttpBasic, true, "127.0.0.1"}, def},
      {{AuthMethod::HttpDigest, false, "localhost"}, def},
      {{AuthMethod::ClientCertificate, false, "::1"}, def},
  };
  for (const auto &c : cases)
    EXPECT_EQ(trustDecision(c.challenge), c.expected) << c.challenge.host;
}

TEST(OfflinePage, HoldsBothLinesAndNothingActive) {
  const std::string page = kOfflinePage;
  EXPECT_NE(page.find("连接不到工时服务"), std::string::npos);
  EXPECT_NE(page.find("korvi 可能正在重启。稍后从侧栏重新打开即可。"), std::string::npos);
  EXPECT_NE(page.find("#1c1c1e"), std::string::npos);
  for (const char *forbidden : {"<script", "<img", "<a ", "http:", "https:", "url("})
    EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
}

// ---- layout -------------------------------------------------------------------------------------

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

// ---- page messages ------------------------------------------------------------------------------

namespace {
Value obj(std::initializer_list<std::pair<const char *, Value>> members) {
  Value v = Value::object();
  for (const auto &m : members)
    v.add(m.first, m.second);
  return v;
}
} // namespace

namespace {

template <class T> const T &as(const PageMessage &message) {
  return std::get<T>(message);
}

// A source for the shared builder: a graph of nodes, so cycles and shared children can be posted as
// a page can post them, and every read the builder makes is counted.
struct Node {
  SourceKind kind = SourceKind::Null;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, int>> children; // key (objects) and node index
};
struct GraphSource {
  using Handle = int;
  std::vector<Node> nodes;
  size_t reads = 0;
  SourceKind kindOf(int node) {
    ++reads;
    return nodes[node].kind;
  }
  bool boolean(int node) { return nodes[node].number != 0; }
  double number(int node) { return nodes[node].number; }
  std::optional<std::string> string(int node, size_t maxBytes) {
    if (nodes[node].text.size() > maxBytes)
      return std::nullopt;
    return nodes[node].text;
  }
  template <class Each> void items(int node, size_t max, Each each) {
    for (size_t at = 0; at < nodes[node].children.size() && at < max; ++at)
      if (!each(nodes[node].children[at].second))
        return;
  }
  template <class Each> void members(int node, size_t max, Each each) {
    for (size_t at = 0; at < nodes[node].children.size() && at < max; ++at)
      if (!each(nodes[node].children[at].first, nodes[node].children[at].second))
        return;
  }
};

size_t countValues(const Value &value) {
  size_t count = 1;
  for (const Value &item : value.items())
    count += countValues(item);
  return count;
}
int depthOf(const Value &value) {
  int deepest = 0;
  for (const Value &item : value.items())
    deepest = std::max(deepest, depthOf(item));
  return 1 + deepest;
}

} // namespace

TEST(MessageDecoding, TypesInTheirOrderAndEverythingElseIgnored) {
  struct Case {
    const char *name;
    Value body;
    size_t expected; // index in PageMessage: 0 ignored, then resize, probe, close, drag, backdrop, cursor
  };
  const Case cases[] = {
      {"tt", obj({{"type", Value::string("resize")}}), 1},
      {"tt", obj({{"type", Value::string("probe")}}), 2},
      {"tt", obj({{"type", Value::string("close")}}), 3},
      {"tt", obj({{"type", Value::string("drag")}}), 4},
      {"tt", obj({{"type", Value::string("backdrop")}}), 5},
      {"tt", obj({{"type", Value::string("cursor")}}), 6},
      {"TT", obj({{"type", Value::string("close")}}), 0},
      {"other", obj({{"type", Value::string("close")}}), 0},
      {"tt", obj({{"type", Value::string("Resize")}}), 0},
      {"tt", obj({{"type", Value::string("CLOSE")}}), 0},
      {"tt", obj({{"type", Value::string("close ")}}), 0},
      {"tt", obj({{"type", Value::string("")}}), 0},
      {"tt", obj({{"type", Value::number(1)}}), 0},
      {"tt", obj({{"type", Value::null()}}), 0},
      {"tt", obj({{"type", Value::array({Value::string("close")})}}), 0},
      {"tt", obj({{"kind", Value::string("close")}}), 0},
      {"tt", Value::object(), 0},
      {"tt", Value::string("close"), 0},
      {"tt", Value::string("{\"type\":\"close\"}"), 0},
      {"tt", Value::array({Value::string("type"), Value::string("close")}), 0},
      {"tt", Value::null(), 0},
      {"tt", Value::number(3), 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decodePageMessage(c.name, c.body).index(), c.expected) << c.name;
}

TEST(MessageDecoding, NumbersOnlyFromNumbersAndBooleansWordsWhole) {
  const auto resize = [](Value width, Value mode, Value anchor) {
    return as<ResizeMessage>(decodePageMessage(
        "tt",
        obj({{"type", Value::string("resize")}, {"width", width}, {"mode", mode}, {"anchor", anchor}})));
  };
  EXPECT_EQ(resize(Value::number(300.5), Value::null(), Value::null()).width, 300.5);
  EXPECT_EQ(resize(Value::string("300"), Value::null(), Value::null()).width, 0);
  EXPECT_EQ(resize(Value::boolean(true), Value::null(), Value::null()).width,
            1); // page booleans count as numbers
  EXPECT_EQ(resize(Value::boolean(false), Value::null(), Value::null()).width, 0);
  EXPECT_EQ(resize(obj({{"x", Value::number(1)}}), Value::null(), Value::null()).width, 0);
  EXPECT_TRUE(resize(Value::null(), Value::string("compact"), Value::null()).compact);
  EXPECT_FALSE(resize(Value::null(), Value::string("compac"), Value::null()).compact);
  EXPECT_FALSE(resize(Value::null(), Value::string("Compact"), Value::null()).compact);
  EXPECT_EQ(resize(Value::null(), Value::null(), Value::string("top")).anchor, Anchor::Top);
  EXPECT_EQ(resize(Value::null(), Value::null(), Value::string("bottom")).anchor, Anchor::Bottom);
  EXPECT_EQ(resize(Value::null(), Value::null(), Value::string("BOTTOM")).anchor, Anchor::None);
  EXPECT_EQ(resize(Value::null(), Value::null(), Value::number(1)).anchor, Anchor::None);
  const auto missing = as<ResizeMessage>(decodePageMessage("tt", obj({{"type", Value::string("resize")}})));
  EXPECT_EQ(missing.width, 0);
  EXPECT_EQ(missing.height, 0);
  EXPECT_FALSE(missing.compact);
  EXPECT_EQ(missing.anchor, Anchor::None);

  const auto backdrop =
      as<BackdropMessage>(decodePageMessage("tt", obj({{"type", Value::string("backdrop")},
                                                       {"height", Value::number(40)},
                                                       {"edge", Value::string("bottom")}})));
  EXPECT_EQ(backdrop.height, 40);
  EXPECT_TRUE(backdrop.bottomEdge);
  const auto drag = as<DragMessage>(decodePageMessage(
      "tt", obj({{"type", Value::string("drag")}, {"dx", Value::number(-3)}, {"dy", Value::number(7)}})));
  EXPECT_EQ(drag.dx, -3);
  EXPECT_EQ(drag.dy, 7);
  const auto cursor = as<CursorMessage>(decodePageMessage(
      "tt", obj({{"type", Value::string("cursor")}, {"x", Value::number(10)}, {"y", Value::number(5)}})));
  EXPECT_EQ(cursor.x, 10);
  EXPECT_EQ(cursor.y, 5);
  EXPECT_EQ(as<ProbeMessage>(decodePageMessage("tt", obj({{"type", Value::string("probe")},
                                                          {"height", Value::number(72)}})))
                .height,
            72);
}

TEST(MessageDecoding, AKeyThatComesTwiceCountsWithItsLastValue) {
  const auto message = decodePageMessage("tt", obj({{"type", Value::string("close")},
                                                    {"width", Value::number(1)},
                                                    {"type", Value::string("resize")},
                                                    {"width", Value::number(400)},
                                                    {"height", Value::number(90)}}));
  ASSERT_EQ(message.index(), 1u);
  EXPECT_EQ(as<ResizeMessage>(message).width, 400);
  EXPECT_EQ(
      decodePageMessage("tt", obj({{"type", Value::string("resize")}, {"type", Value::number(1)}})).index(),
      0u);
}

TEST(ValueBuilder, ReadsEveryNodeOnceWithinTheLimits) {
  GraphSource source;
  source.nodes = {
      {SourceKind::Object, 0, "", {{"type", 1}, {"width", 2}, {"on", 3}, {"list", 4}, {"gone", 5}}},
      {SourceKind::String, 0, "resize", {}},
      {SourceKind::Number, 420, "", {}},
      {SourceKind::Bool, 1, "", {}},
      {SourceKind::Array, 0, "", {{"", 2}, {"", 5}}},
      {SourceKind::Other, 0, "", {}}, // a date, a function: no field can mean it
  };
  const Value value = buildValue(source, 0);
  EXPECT_EQ(source.reads, 8u); // one read per visit: nodes 2 and 5 are reached twice
  ASSERT_TRUE(value.isObject());
  EXPECT_EQ(value.keys(), (std::vector<std::string>{"type", "width", "on", "list", "gone"}));
  EXPECT_EQ(value.items()[0].asString(), "resize");
  EXPECT_EQ(value.items()[1].asNumber(), 420);
  EXPECT_TRUE(value.items()[2].isBool());
  EXPECT_EQ(value.items()[3].items().size(), 2u);
  EXPECT_TRUE(value.items()[3].items()[1].isNull());
  EXPECT_TRUE(value.items()[4].isNull());
}

TEST(ValueBuilder, DepthWidthCountAndStringLimitsHoldForAnyShape) {
  const ValueLimits limits{4, 3, 20, 8};
  {
    // A cycle: an object that holds itself. Past the depth it reads as null.
    GraphSource source;
    source.nodes = {{SourceKind::Object, 0, "", {{"self", 0}}}};
    const Value value = buildValue(source, 0, limits);
    EXPECT_EQ(depthOf(value), 5); // four objects, and the null that stands for the rest
    EXPECT_EQ(source.reads, 4u);
  }
  {
    // Shared children, three per level ten levels deep: 3^10 paths, yet at most 20 values made.
    GraphSource source;
    for (int level = 0; level < 10; ++level)
      source.nodes.push_back({SourceKind::Array, 0, "", {{"", level + 1}, {"", level + 1}, {"", level + 1}}});
    source.nodes.push_back({SourceKind::Number, 1, "", {}});
    const Value value = buildValue(source, 0, limits);
    EXPECT_LE(countValues(value), 20u);
    EXPECT_LE(source.reads, 20u);
  }
  {
    // Wide: members past the width are dropped and never read; a long string reads as null.
    GraphSource source;
    source.nodes.push_back({SourceKind::Object, 0, "", {}});
    for (int member = 0; member < 1000; ++member) {
      source.nodes[0].children.push_back({"k" + std::to_string(member), member + 1});
      source.nodes.push_back({SourceKind::String, 0, member == 1 ? "012345678" : "short", {}});
    }
    const Value value = buildValue(source, 0, limits);
    EXPECT_EQ(value.keys(), (std::vector<std::string>{"k0", "k1", "k2"}));
    EXPECT_EQ(value.items()[0].asString(), "short");
    EXPECT_TRUE(value.items()[1].isNull());
    EXPECT_EQ(source.reads, 4u);
  }
  // The limits both backends use by default.
  const ValueLimits standard;
  EXPECT_EQ(standard.depth, 32);
  EXPECT_EQ(standard.width, 256u);
}

TEST(ValueBuilder, AHundredThousandMembersBuildWithoutLookingBack) {
  // Adding a member never scans the others, so a wide body costs its size; the decoder then reads
  // the members once. Here all of them share one key, the worst case for a scan on every insert.
  GraphSource source;
  source.nodes.push_back({SourceKind::Object, 0, "", {}});
  source.nodes.push_back({SourceKind::String, 0, "resize", {}});
  for (int member = 0; member < 100000; ++member)
    source.nodes[0].children.push_back({"type", 1});
  const Value value = buildValue(source, 0, ValueLimits{32, 200000, 200000, 64});
  EXPECT_EQ(value.size(), 100000u);
  EXPECT_EQ(source.reads, 100001u);
  EXPECT_EQ(decodePageMessage("tt", value).index(), 1u);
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
  EXPECT_EQ(probeScript("down"), "window.__ttPick && window.__ttPick('down')");
  EXPECT_EQ(probeScript("up"), "window.__ttPick && window.__ttPick('up')");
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
