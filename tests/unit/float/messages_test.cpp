// The page's script messages: decoding into typed messages, and the probe's answer script.
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

using namespace korvi;

namespace {

Value obj(std::initializer_list<std::pair<const char *, Value>> members) {
  Value v = Value::object();
  for (const auto &m : members)
    v.add(m.first, m.second);
  return v;
}

template <class T> const T &as(const PageMessage &message) {
  return std::get<T>(message);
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

TEST(ProbeScript, HandsTheAnswerToThePage) {
  EXPECT_EQ(probeScript("down"), "window.__ttPick && window.__ttPick('down')");
  EXPECT_EQ(probeScript("up"), "window.__ttPick && window.__ttPick('up')");
}

TEST(PageMessages, OnlyTheMainFrameOfThePageGivenIsHeard) {
  const Url page = *parseUrl("http://127.0.0.1:8080/time-tracker/float?mode=compact");
  const Origin own{"http", "127.0.0.1", 8080};
  struct Case {
    const char *what;
    bool mainFrame;
    std::optional<Origin> origin;
    bool heard;
  };
  const Case cases[] = {
      {"the page itself", true, own, true},
      {"another page of the same origin", true, *originOf(*parseUrl("http://127.0.0.1:8080/other")), true},
      {"a frame inside the page, same origin", false, own, false},
      {"a frame inside the page, another origin", false, Origin{"http", "127.0.0.1", 9090}, false},
      {"the main frame led to another port", true, Origin{"http", "127.0.0.1", 9090}, false},
      {"the main frame led to another host", true, Origin{"http", "localhost", 8080}, false},
      {"the main frame led to another scheme", true, Origin{"https", "127.0.0.1", 8080}, false},
      {"a document without an origin (about:blank, data:)", true, std::nullopt, false},
  };
  for (const auto &c : cases) {
    ScriptMessage message{"tt", obj({{"type", Value::string("close")}}), c.mainFrame, c.origin};
    EXPECT_EQ(isFromThePage(message, page), c.heard) << c.what;
  }
  // A page address that names no origin has no frame that speaks for it.
  EXPECT_FALSE(isFromThePage({"tt", Value::object(), true, std::nullopt}, *parseUrl("about:blank")));
}
