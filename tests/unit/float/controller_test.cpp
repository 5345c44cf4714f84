// The controller's flows over a fake platform: launch, hand-over, activation, heartbeat, clean-up,
// title-bar buttons, backdrop and the page's messages.
#include "fake_platform.h"
#include "offline_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <random>
#include <variant>

using namespace korvi;
using P = ControllerProbe;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char *kPage = "http://127.0.0.1:8080/time-tracker/float?mode=compact";
const char *kPidPath = "/run/user/1/float.pid";

Value obj(std::initializer_list<std::pair<const char *, Value>> members) {
  Value v = Value::object();
  for (const auto &m : members)
    v.add(m.first, m.second);
  return v;
}
Value str(const char *s) {
  return Value::string(s);
}
Value num(double d) {
  return Value::number(d);
}

class ControllerTest : public ::testing::Test {
public:
  FakePlatform p;
  std::shared_ptr<Controller> d;

  void launch(std::vector<std::string> args) {
    p.argv = {"KorviTimeFloat"};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    d = std::make_shared<Controller>(p, p);
    p.controller = d;
    d->onLaunched(p.argv);
  }
  void launchRunning(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--url", kPage, "--pid-file", kPidPath};
    args.insert(args.end(), extra.begin(), extra.end());
    launch(args);
    p.runMainQueue();
  }
  // A message from the main frame of the page the window shows now.
  void send(const Value &body, const char *name = "tt") {
    const auto shown = ControllerProbe::pageURL(*d);
    d->onPageMessage({name, body, true, shown ? originOf(*shown) : std::nullopt});
  }
  void resize(double w, double h, const char *mode = nullptr, const char *anchor = nullptr) {
    Value body = obj({{"type", str("resize")}, {"width", num(w)}, {"height", num(h)}});
    if (mode)
      body.add("mode", str(mode));
    if (anchor)
      body.add("anchor", str(anchor));
    send(body);
  }
  bool logged(const std::string &entry) { return std::count(p.log.begin(), p.log.end(), entry) > 0; }
};

// ---- launch -------------------------------------------------------------------------------------

TEST_F(ControllerTest, InitialFieldValues) {
  d = std::make_shared<Controller>(p, p);
  const Controller &a = *d;
  EXPECT_FALSE(P::hasWindow(a));
  EXPECT_FALSE(P::pageURL(a));
  EXPECT_FALSE(P::healthURL(a));
  EXPECT_FALSE(P::pidFile(a));
  EXPECT_FALSE(P::hasHeartbeat(a));
  EXPECT_EQ(P::failures(a), 0);
  EXPECT_FALSE(P::hasObserver(a));
  EXPECT_EQ(P::signalSources(a), 0u);
  EXPECT_TRUE(P::trafficBaseGap(a).empty());
  EXPECT_FALSE(P::compactBar(a));
  EXPECT_EQ(P::backdropTop(a), 0.0);
  EXPECT_EQ(P::backdropEdge(a), BackdropEdge::Top);
  EXPECT_TRUE(p.log.empty()); // init asks nothing of the OS
}

TEST_F(ControllerTest, LaunchSequenceInOrder) {
  launch({"--url", kPage, "--pid-file", kPidPath});
  const std::vector<std::string> expected = {"ignoreSignal 15",
                                             "catchSignal 15",
                                             "ignoreSignal 2",
                                             "catchSignal 2",
                                             "listenForActivationRequests",
                                             std::string("writeFile ") + kPidPath,
                                             "openWindow",
                                             "setWindowFrame",
                                             "loadPage",
                                             "bringToFront",
                                             "runSoon",
                                             "holdUserActivity",
                                             "scheduleRepeatingTimer"};
  EXPECT_EQ(p.log, expected);
  EXPECT_EQ(p.files[kPidPath], "4242");
  EXPECT_EQ(P::healthURL(*d)->text, "http://127.0.0.1:8080/time-tracker/api/health");
  EXPECT_EQ(p.web->requests, std::vector<std::string>{std::string(kPage) + " 60"});
  EXPECT_EQ(p.window->spec.messageHandlerName, "tt");
  EXPECT_EQ(p.window->spec.frameAutosaveName, "KorviTimeTrackerFloat");
  ASSERT_EQ(p.timers.size(), 1u);
  EXPECT_EQ(p.timers[0].seconds, 5.0);
  EXPECT_TRUE(p.requests.empty()); // the first check waits one interval
  EXPECT_EQ(p.terminateCalls, 0);
  EXPECT_TRUE(p.standardError.empty());
  // Defaults: 360 x 56, "工时", lower-left corner at visible minimum + 24, zoom hidden.
  EXPECT_EQ(p.window->frame, (Rect{24, 24, 360, 56}));
  EXPECT_EQ(p.window->spec.title, "工时");
  EXPECT_TRUE(p.button(TitleBarButton::Zoom).hidden);
  EXPECT_FALSE(p.button(TitleBarButton::Close).hidden);
  EXPECT_FALSE(p.button(TitleBarButton::Miniaturize).hidden);
  EXPECT_EQ(p.window->cornerRadius, 16);
  EXPECT_TRUE(p.window->masksToBounds);
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 0, 360, 56}));
}

TEST_F(ControllerTest, RefusedLaunches) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--url"},
      {"--url", ""},
      {"--title", "--url", "http://127.0.0.1:1/"},
      {"--url=http://127.0.0.1:1/"},
      {"--url=http://127.0.0.1:1/", "--pid-file", kPidPath},
      {"--URL", "http://127.0.0.1:1/"},
      {"--url", "not a url", "--pid-file", kPidPath},
  };
  for (const auto &args : cases) {
    FakePlatform fresh;
    auto delegate = std::make_shared<Controller>(fresh, fresh);
    fresh.controller = delegate;
    fresh.argv = {"KorviTimeFloat"};
    fresh.argv.insert(fresh.argv.end(), args.begin(), args.end());
    delegate->onLaunched(fresh.argv);
    std::string shown;
    for (const auto &a : args)
      shown += "[" + a + "]";
    EXPECT_EQ(fresh.standardError, "KorviTimeFloat: missing --url\n") << shown;
    EXPECT_EQ(fresh.terminateCalls, 1) << shown;
    EXPECT_FALSE(fresh.window) << shown;
    EXPECT_TRUE(fresh.timers.empty()) << shown;
    EXPECT_TRUE(fresh.observers.empty()) << shown;
    EXPECT_TRUE(fresh.files.empty()) << shown;
    EXPECT_EQ(fresh.signalHandlers.size(), 2u) << shown; // installed before anything is read
  }
}

TEST_F(ControllerTest, LastUrlWinsAndLooseWordsAreSkipped) {
  launch({"word", "--url", "http://127.0.0.1:1/a", "other", "--url", "http://127.0.0.1:2/b"});
  EXPECT_EQ(p.web->requests, std::vector<std::string>{"http://127.0.0.1:2/b 60"});
}

TEST_F(ControllerTest, SizeAndTitleFromTheCommandLine) {
  launch({"--url", kPage, "--width", "420.5", "--height", "30", "--title", ""});
  EXPECT_EQ(p.window->frame, (Rect{24, 24, 420.5, 48}));
  EXPECT_EQ(p.window->spec.title, "");
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 0, 420.5, 48}));
}

TEST_F(ControllerTest, HugeOrInfiniteSizeIsCappedToTheVisibleArea) {
  p.mainVisible = Rect{0, 40, 1280, 760};
  launch({"--url", kPage, "--width", "inf", "--height", "1e9"});
  EXPECT_EQ(p.window->frame, (Rect{24, 64, 1264, 744}));
  p.runMainQueue();
  resize(300, 48); // still a sane window afterwards
  EXPECT_EQ(p.window->frame, (Rect{24, 64, 300, 48}));
}

TEST_F(ControllerTest, OnlyACommandLineSizeBeyondTheScreenIsCappedAndNeverBelowTheMinimum) {
  struct Case {
    const char *what;
    std::optional<Rect> mainVisible;
    std::optional<Rect> savedFrame, windowVisible;
    std::vector<std::string> size;
    Rect window, backdrop;
  };
  const Rect wide{0, 0, 1440, 900};
  const Case cases[] = {
      {"inside the screen: kept",
       wide,
       {},
       {},
       {"--width", "1430", "--height", "890"},
       {24, 24, 1430, 890},
       {0, 0, 1430, 890}},
      {"beyond it: visible less 16",
       wide,
       {},
       {},
       {"--width", "1441", "--height", "inf"},
       {24, 24, 1424, 884},
       {0, 0, 1424, 884}},
      {"a small screen: the minimum",
       Rect{0, 0, 200, 40},
       {},
       {},
       {"--width", "inf", "--height", "1e9"},
       {24, 24, 300, 48},
       {0, 0, 300, 48}},
      // A restored frame on another screen: the size is measured on that screen, the place kept but
      // for its top, held within that screen.
      {"the placed screen",
       wide,
       Rect{2000, 100, 400, 60},
       Rect{1440, 0, 800, 600},
       {"--width", "1000", "--height", "500"},
       {2000, 92, 784, 500},
       {0, 0, 784, 500}},
  };
  for (const auto &c : cases) {
    FakePlatform fresh;
    fresh.mainVisible = c.mainVisible;
    fresh.savedFrame = c.savedFrame;
    fresh.windowVisible = c.windowVisible;
    auto delegate = std::make_shared<Controller>(fresh, fresh);
    fresh.argv = {"KorviTimeFloat", "--url", kPage};
    fresh.argv.insert(fresh.argv.end(), c.size.begin(), c.size.end());
    delegate->onLaunched(fresh.argv);
    EXPECT_EQ(fresh.window->frame, c.window) << c.what;
    EXPECT_EQ(fresh.backdrop->frame, c.backdrop) << c.what;
  }
}

TEST_F(ControllerTest, SavedFrameKeptWhenOnScreenElsePlacedAtLowerLeft) {
  p.savedFrame = Rect{700, 500, 360, 56};
  launch({"--url", kPage});
  EXPECT_EQ(p.window->frame, (Rect{700, 500, 360, 56}));
  EXPECT_FALSE(logged("setWindowFrame"));
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 0, 360, 56}));

  FakePlatform other;
  other.savedFrame = Rect{3000, 2000, 360, 56}; // its monitor is gone
  other.windowVisible = std::nullopt;
  other.mainVisible = Rect{0, 40, 1440, 830};
  auto d2 = std::make_shared<Controller>(other, other);
  other.argv = {"KorviTimeFloat", "--url", kPage};
  d2->onLaunched(other.argv);
  EXPECT_EQ(other.window->frame, (Rect{24, 64, 360, 56}));
  // And that is the frame kept for the next run, which opens there and leaves it alone.
  EXPECT_EQ(other.savedFrame, (Rect{24, 64, 360, 56}));
  FakePlatform next;
  next.savedFrame = other.savedFrame;
  next.mainVisible = other.mainVisible;
  auto d3 = std::make_shared<Controller>(next, next);
  d3->onLaunched(other.argv);
  EXPECT_EQ(next.window->frame, (Rect{24, 64, 360, 56}));
  EXPECT_EQ(next.window->frameSets, 0);
}

TEST_F(ControllerTest, AFrameSavedAtATemporarySizeOpensAtTheCommandLineSizeInItsPlace) {
  struct Case {
    const char *what;
    Rect saved;
    std::vector<std::string> size;
    Rect opened;
  };
  const Case cases[] = {
      // The page grew the window to the screen's size, then the program ended.
      {"screen-sized", {8, 8, 1424, 884}, {}, {8, 8, 360, 56}},
      {"a panel open", {700, 300, 360, 420}, {"--width", "400", "--height", "60"}, {700, 300, 400, 60}},
      {"the mini bar", {700, 500, 300, 48}, {}, {700, 500, 360, 56}},
      // On screen only while it was large: at the opening size it would be off every screen.
      {"reaching in from the left", {-1000, 100, 1100, 200}, {}, {24, 24, 360, 56}},
  };
  for (const auto &c : cases) {
    FakePlatform run;
    run.savedFrame = c.saved;
    auto controller = std::make_shared<Controller>(run, run);
    run.controller = controller;
    run.argv = {"KorviTimeFloat", "--url", kPage};
    run.argv.insert(run.argv.end(), c.size.begin(), c.size.end());
    controller->onLaunched(run.argv);
    run.runMainQueue();
    EXPECT_EQ(run.window->frame, c.opened) << c.what;
    EXPECT_EQ(run.backdrop->frame, (Rect{0, 0, c.opened.width, c.opened.height})) << c.what;
    EXPECT_EQ(run.savedFrame, c.opened) << c.what << ": what the next run restores";
    // The buttons are measured and placed on the window at that size.
    EXPECT_EQ(run.button(TitleBarButton::Close).centre, 18) << c.what;
  }
}

TEST_F(ControllerTest, NoScreenLeavesTheWindowWhereItWas) {
  p.mainVisible = std::nullopt;
  launch({"--url", kPage});
  EXPECT_EQ(p.window->frame, (Rect{0, 0, 360, 56}));
  EXPECT_FALSE(logged("setWindowFrame"));
}

// ---- single instance ----------------------------------------------------------------------------

TEST_F(ControllerTest, ForwardsToALiveInstance) {
  const std::string raw = "http://127.0.0.1:9/x?a=%41&b";
  p.files[kPidPath] = " 17\n";
  p.livePids = {17};
  launch({"--pid-file", kPidPath, "--url", raw});
  EXPECT_EQ(p.postedActivations, std::vector<std::string>{raw}); // the raw text, not re-encoded
  EXPECT_EQ(p.terminateCalls, 1);
  EXPECT_FALSE(p.window);
  EXPECT_TRUE(p.timers.empty());
  EXPECT_TRUE(p.observers.empty());
  EXPECT_EQ(p.files[kPidPath], " 17\n"); // the other instance's file stays as it was
  EXPECT_FALSE(logged(std::string("writeFile ") + kPidPath));
  EXPECT_FALSE(logged(std::string("removeFile ") + kPidPath));
}

TEST_F(ControllerTest, StartsWhenThePidFileNamesNoOtherLiveProcess) {
  struct Case {
    std::optional<std::string> content;
    bool expectKill;
  };
  // 17 is dead; 23 is alive, but runs another program: the id was handed on after our window ended.
  const Case cases[] = {
      {std::nullopt, false}, {"", false},    {"17", true},           {"4242", false},
      {"4242\n", false},     {"23", true},   {"abc", false},         {"-1", false},
      {"0", false},          {"17x", false}, {"99999999999", false},
  };
  for (const auto &c : cases) {
    FakePlatform fresh;
    fresh.livePids = {};
    fresh.otherPrograms = {23};
    if (c.content)
      fresh.files[kPidPath] = *c.content;
    auto delegate = std::make_shared<Controller>(fresh, fresh);
    fresh.argv = {"KorviTimeFloat", "--url", kPage, "--pid-file", kPidPath};
    delegate->onLaunched(fresh.argv);
    const std::string shown = c.content ? *c.content : "(none)";
    EXPECT_TRUE(fresh.window) << shown;
    EXPECT_TRUE(fresh.postedActivations.empty()) << shown;
    EXPECT_EQ(fresh.files[kPidPath], "4242") << shown;
    const bool killed = std::any_of(fresh.log.begin(), fresh.log.end(),
                                    [](const std::string &e) { return e.rfind("kill0", 0) == 0; });
    EXPECT_EQ(killed, c.expectKill) << shown;
  }
}

TEST_F(ControllerTest, UnwritablePidFileIsIgnored) {
  p.unwritable = {kPidPath};
  launchRunning();
  EXPECT_TRUE(p.window);
  EXPECT_EQ(p.timers.size(), 1u);
  EXPECT_FALSE(p.files.count(kPidPath));
}

TEST_F(ControllerTest, WithoutPidFileNoFileIsTouched) {
  launch({"--url", kPage});
  p.signalHandlers[SIGTERM]();
  for (const auto &e : p.log) {
    EXPECT_NE(e.rfind("writeFile", 0), 0u) << e;
    EXPECT_NE(e.rfind("removeFile", 0), 0u) << e;
  }
  EXPECT_FALSE(P::pidFile(*d));
}

// ---- activation ---------------------------------------------------------------------------------

TEST_F(ControllerTest, ActivationWithANewAddressLoadsIt) {
  launchRunning();
  p.fireTimer();
  p.answer({true, false, 0});
  p.fireTimer();
  p.answer({true, false, 0});
  ASSERT_EQ(P::failures(*d), 2);
  const int before = p.activations;
  p.deliverActivation(obj({{"url", str("http://localhost:9000/other?x=1")}}));
  EXPECT_EQ(p.web->requests.back(), "http://localhost:9000/other?x=1 60");
  EXPECT_EQ(P::pageURL(*d)->text, "http://localhost:9000/other?x=1");
  EXPECT_EQ(P::healthURL(*d)->text, "http://localhost:9000/time-tracker/api/health");
  EXPECT_EQ(P::failures(*d), 0);
  EXPECT_EQ(p.activations, before + 1);
  EXPECT_EQ(p.log.back(), "bringToFront");
}

TEST_F(ControllerTest, ActivationWithoutAUsableNewAddressOnlyBringsTheWindowForward) {
  launchRunning();
  const std::vector<Value> requests = {
      obj({{"url", str(kPage)}}), // already shown
      Value::null(),
      Value::object(),
      obj({{"href", str("http://127.0.0.1:1/")}}),
      obj({{"url", num(8080)}}),
      obj({{"url", str("not a url")}}),
      obj({{"url", str("")}}),
      str("http://127.0.0.1:1/"),
  };
  for (const auto &r : requests) {
    const size_t loads = p.web->requests.size();
    const int before = p.activations;
    p.deliverActivation(r);
    EXPECT_EQ(p.web->requests.size(), loads);
    EXPECT_EQ(P::pageURL(*d)->text, kPage);
    EXPECT_EQ(p.activations, before + 1);
    EXPECT_EQ(p.log.back(), "bringToFront");
  }
}

TEST_F(ControllerTest, NoSessionChannelStillRuns) {
  p.sessionChannel = false;
  launchRunning();
  EXPECT_TRUE(p.window);
  EXPECT_FALSE(P::hasObserver(*d));
  p.signalHandlers[SIGINT]();
  EXPECT_TRUE(p.removedObservers.empty());
  EXPECT_FALSE(p.files.count(kPidPath));
}

// ---- termination --------------------------------------------------------------------------------

TEST_F(ControllerTest, EveryWayOutRunsTheSameCleanUp) {
  const std::vector<std::pair<std::string, std::function<void(ControllerTest &)>>> ways = {
      {"SIGTERM", [](ControllerTest &t) { t.p.signalHandlers[SIGTERM](); }},
      {"SIGINT", [](ControllerTest &t) { t.p.signalHandlers[SIGINT](); }},
      {"window closed", [](ControllerTest &t) { t.d->onWindowClosing(); }},
      {"page close",
       [](ControllerTest &t) {
         t.send(obj({{"type", str("close")}}));
       }},
      {"heartbeat",
       [](ControllerTest &t) {
         for (int i = 0; i < 3; ++i) {
           t.p.fireTimer();
           t.p.answer({false, true, 503});
         }
       }},
  };
  for (const auto &[name, way] : ways) {
    p = FakePlatform();
    launchRunning();
    ASSERT_EQ(p.files[kPidPath], "4242");
    way(*this);
    EXPECT_EQ(p.terminateCalls, 1) << name;
    EXPECT_EQ(p.removedObservers, std::vector<ObserverToken>{1}) << name;
    EXPECT_FALSE(p.files.count(kPidPath)) << name;
  }
}

TEST_F(ControllerTest, PidFileRewrittenBySomeoneElseStays) {
  launchRunning();
  p.files[kPidPath] = "5150";
  p.signalHandlers[SIGTERM]();
  EXPECT_EQ(p.files[kPidPath], "5150");
  EXPECT_FALSE(logged(std::string("removeFile ") + kPidPath));
}

TEST_F(ControllerTest, QuitsWithTheLastWindow) {
  d = std::make_shared<Controller>(p, p);
  EXPECT_TRUE(d->quitsWithLastWindow());
}

// ---- heartbeat, offline page, trust -------------------------------------------------------------

TEST_F(ControllerTest, HeartbeatNeedsThreeFailuresInARow) {
  launchRunning();
  const std::vector<std::pair<HttpResult, std::int64_t>> sequence = {
      {{true, false, 0}, 1},   {{false, true, 500}, 2}, {{false, true, 200}, 0},
      {{false, true, 404}, 1}, {{false, true, 204}, 2},
  };
  for (const auto &[result, failures] : sequence) {
    p.fireTimer();
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests.front().url, "http://127.0.0.1:8080/time-tracker/api/health");
    ASSERT_EQ(p.pendingOneShots().size(), 1u);
    EXPECT_EQ(p.timers[p.pendingOneShots()[0]].seconds, 2.0); // the check's deadline
    p.answer(result);
    EXPECT_TRUE(p.pendingOneShots().empty()); // the answer came first: the deadline is gone
    EXPECT_EQ(P::failures(*d), failures);
  }
  EXPECT_EQ(p.terminateCalls, 0); // fail, fail, ok, fail, fail: still running
  p.fireTimer();
  p.answer({true, false, 0});
  EXPECT_EQ(p.terminateCalls, 1); // the third in a row
}

TEST_F(ControllerTest, HealthyServiceKeepsTheCountAtZero) {
  launchRunning();
  for (int i = 0; i < 50; ++i) {
    p.fireTimer();
    p.answer({false, true, 200});
  }
  EXPECT_EQ(P::failures(*d), 0);
  EXPECT_EQ(p.terminateCalls, 0);
}

TEST_F(ControllerTest, AnswersArrivingAfterTheControllerIsGoneAreDropped) {
  launchRunning();
  p.fireTimer();
  auto timer = p.timers[0].action;
  d.reset();
  p.answer({true, false, 0}); // no crash, nothing counted
  timer();                    // a tick without a controller sends nothing
  EXPECT_TRUE(p.requests.empty());
  p.runMainQueue();
  EXPECT_EQ(p.terminateCalls, 0);
}

TEST_F(ControllerTest, TheDeadlineDecidesAHangingCheckAndALateAnswerIsIgnored) {
  launchRunning();
  struct Step {
    const char *what;
    bool answerFirst;
    HttpResult answer;
    std::int64_t failures;
  };
  // Each check: either the answer comes before the deadline, or the deadline comes, cancels the
  // request, counts a failure, and the answer that still arrives afterwards counts for nothing.
  const Step steps[] = {
      {"hangs, then a late 200", false, {false, true, 200}, 1},
      {"hangs, then a late 500", false, {false, true, 500}, 2},
      {"answers 200 in time", true, {false, true, 200}, 0},
      {"hangs, then a late error", false, {true, false, 0}, 1},
  };
  for (const auto &step : steps) {
    p.fireTimer();
    ASSERT_EQ(p.requests.size(), 1u) << step.what;
    const RequestRef request = p.requests.front().ref;
    const auto deadlines = p.pendingOneShots();
    ASSERT_EQ(deadlines.size(), 1u) << step.what;
    if (step.answerFirst) {
      p.answer(step.answer);
      p.fireTimer(deadlines[0]); // cancelled: does nothing
      EXPECT_TRUE(p.cancelledRequests.empty() || p.cancelledRequests.back() != request) << step.what;
    } else {
      p.fireTimer(deadlines[0]);
      ASSERT_FALSE(p.cancelledRequests.empty()) << step.what;
      EXPECT_EQ(p.cancelledRequests.back(), request) << step.what;
      p.answer(step.answer); // the backend's completion, too late
    }
    EXPECT_EQ(P::failures(*d), step.failures) << step.what;
  }
  // Two more hanging checks end the program, without any answer at all.
  for (int check = 0; check < 2; ++check) {
    p.fireTimer();
    p.fireTimer(p.pendingOneShots().at(0));
  }
  EXPECT_EQ(p.terminateCalls, 1);
}

TEST_F(ControllerTest, ACheckStillRunningAtTheNextTickIsDecidedAsFailedFirst) {
  launchRunning();
  p.fireTimer(); // its deadline never fires: a main loop that stalled
  p.fireTimer();
  EXPECT_EQ(P::failures(*d), 1);
  EXPECT_EQ(p.cancelledRequests, std::vector<RequestRef>{1});
  ASSERT_EQ(p.requests.size(), 2u);
  p.answer({false, true, 200}); // the first request's late answer
  EXPECT_EQ(P::failures(*d), 1);
  p.answer({false, true, 200}); // the second request's, in time
  EXPECT_EQ(P::failures(*d), 0);
}

TEST_F(ControllerTest, ReopeningTheSameAddressWhileTheOfflinePageShowsLoadsIt) {
  launchRunning();
  d->onLoadFailedBeforeCommit(LoadFailure::Other);
  ASSERT_TRUE(P::showingOfflinePage(*d));
  const size_t loads = p.web->requests.size();
  p.deliverActivation(obj({{"url", str(kPage)}})); // the service is back; the user reopens
  ASSERT_EQ(p.web->requests.size(), loads + 1);
  EXPECT_EQ(p.web->requests.back(), std::string(kPage) + " 60");
  EXPECT_FALSE(P::showingOfflinePage(*d));
  // Once the page shows again, the same address only brings the window forward.
  p.deliverActivation(obj({{"url", str(kPage)}}));
  EXPECT_EQ(p.web->requests.size(), loads + 1);
}

TEST_F(ControllerTest, FailedProvisionalNavigationShowsTheOfflinePage) {
  launchRunning();
  d->onLoadFailedBeforeCommit(LoadFailure::Other);
  ASSERT_EQ(p.web->htmlLoads.size(), 1u);
  EXPECT_EQ(p.web->htmlLoads[0], kOfflinePage);
  // Before the window is open there is nothing to show it in.
  FakePlatform early;
  auto controller = std::make_shared<Controller>(early, early);
  controller->onLoadFailedBeforeCommit(LoadFailure::Other);
  EXPECT_FALSE(early.web);
}

TEST_F(ControllerTest, WhenThePageProcessEndsThePageIsLoadedAgainAFewTimesAMinute) {
  launchRunning();
  const std::string page = std::string(kPage) + " 60";
  struct Step {
    double at; // seconds after the first end
    size_t loads, offlinePages;
  };
  // Three reloads within a minute; the fourth end shows the offline page, a fifth changes nothing;
  // once the first reload is a minute old, the next end may reload again (the offline page shows
  // then, and is what is shown again).
  const Step steps[] = {{0, 2, 0}, {1, 3, 0}, {20, 4, 0}, {30, 4, 1}, {40, 4, 1}, {60, 4, 2}};
  const double start = p.now;
  for (const auto &step : steps) {
    p.now = start + step.at;
    d->onPageProcessEnded();
    EXPECT_EQ(p.web->requests.size(), step.loads) << step.at;
    EXPECT_EQ(p.web->requests.back(), page) << step.at;
    EXPECT_EQ(p.web->htmlLoads.size(), step.offlinePages) << step.at;
  }
  // The user reopens it from the service's pages: the page loads, and a later end reloads it.
  p.deliverActivation(obj({{"url", str(kPage)}}));
  EXPECT_EQ(p.web->requests.size(), 5u);
  p.now = start + 200;
  d->onPageProcessEnded();
  EXPECT_EQ(p.web->requests.size(), 6u);
  EXPECT_EQ(p.web->htmlLoads.size(), 2u);
}

TEST_F(ControllerTest, WhenThePageProcessEndsUnderTheOfflinePageItShowsAgain) {
  launchRunning();
  d->onLoadFailedBeforeCommit(LoadFailure::Other);
  d->onPageProcessEnded();
  EXPECT_EQ(p.web->htmlLoads, (std::vector<std::string>{kOfflinePage, kOfflinePage}));
  EXPECT_EQ(p.web->requests.size(), 1u); // the address that failed is not tried again by itself
}

TEST_F(ControllerTest, HandOverDuringTheFirstLoadEndsOnTheHandedOverPage) {
  launchRunning();
  // The first page is still loading when a second start hands over; the engine cancels the first
  // load in favour of the new one and reports that as a failed provisional load.
  p.deliverActivation(obj({{"url", str("http://127.0.0.1:8080/time-tracker/float?from=second")}}));
  d->onLoadFailedBeforeCommit(LoadFailure::Cancelled);
  EXPECT_TRUE(p.web->htmlLoads.empty()) << "the offline page replaced the handed-over page";
  EXPECT_EQ(p.web->requests.back(), "http://127.0.0.1:8080/time-tracker/float?from=second 60");
  // The handed-over page itself may still fail for real.
  d->onLoadFailedBeforeCommit(LoadFailure::Other);
  EXPECT_EQ(p.web->htmlLoads, std::vector<std::string>{kOfflinePage});
}

TEST_F(ControllerTest, ListensForHandOversBeforeThePidFileNamesIt) {
  // A second start that reads the pid file the moment it is written hands its address over at once.
  bool listening = false;
  p.afterWrite = [&](const std::string &path) {
    if (path == kPidPath)
      listening = !p.observers.empty();
  };
  launchRunning();
  EXPECT_TRUE(listening);
}

TEST_F(ControllerTest, TrustChallengesFollowTheLoopbackRule) {
  launchRunning();
  const std::pair<AuthChallenge, AuthDisposition> cases[] = {
      {{AuthMethod::ServerTrust, true, "localhost"}, AuthDisposition::UseCredential},
      {{AuthMethod::ServerTrust, true, "127.0.0.2"}, AuthDisposition::PerformDefaultHandling},
      {{AuthMethod::HttpBasic, false, "127.0.0.1"}, AuthDisposition::PerformDefaultHandling},
  };
  for (const auto &[challenge, expected] : cases)
    EXPECT_EQ(d->onAuthenticationChallenge(challenge), expected) << challenge.host;
}

// ---- title-bar buttons --------------------------------------------------------------------------

TEST_F(ControllerTest, ButtonsSitFourPointsBelowTheirFirstPlaceHoweverOftenApplied) {
  launchRunning();
  const auto &gaps = P::trafficBaseGap(*d);
  ASSERT_EQ(gaps.size(), 3u);
  for (auto kind : kTitleBarButtons) {
    EXPECT_EQ(gaps.at(kind), 14);
    EXPECT_EQ(p.button(kind).centre, 18);
  }
  const int moves = p.button(TitleBarButton::Close).moves;
  for (int i = 0; i < 20; ++i) {
    d->onResized();
    d->onBecameKey();
  }
  for (auto kind : kTitleBarButtons)
    EXPECT_EQ(p.button(kind).centre, 18);
  EXPECT_EQ(p.button(TitleBarButton::Close).moves, moves); // asked for the same place every time
}

TEST_F(ControllerTest, CompactModeCentresButtonsAt28AndBack) {
  launchRunning();
  resize(360, 96, "compact", "top");
  for (auto kind : kTitleBarButtons)
    EXPECT_EQ(p.button(kind).centre, 28);
  d->onResized();
  EXPECT_EQ(p.button(TitleBarButton::Close).centre, 28);
  resize(360, 56);
  for (auto kind : kTitleBarButtons)
    EXPECT_EQ(p.button(kind).centre, 18);
  EXPECT_EQ(P::trafficBaseGap(*d).at(TitleBarButton::Close), 14); // captured once, never refreshed
}

TEST_F(ControllerTest, ButtonsKeepTheirDistanceFromTheTopWhenTheWindowChangesHeight) {
  launchRunning();
  resize(360, 300);
  EXPECT_EQ(p.button(TitleBarButton::Close).centre, 18);
  resize(360, 48);
  EXPECT_EQ(p.button(TitleBarButton::Miniaturize).centre, 18);
}

TEST_F(ControllerTest, ButtonPlacesAreMeasuredOnlyOnceTheWindowIsOnScreen) {
  // A restored frame of another size resizes the window before it is shown, and a window may
  // become key or change size before it stands on screen: no measure is taken then.
  p.savedFrame = Rect{700, 500, 400, 60};
  launch({"--url", kPage});
  p.onScreen = false;
  d->onResized();
  d->onBecameKey();
  EXPECT_TRUE(P::trafficBaseGap(*d).empty()) << "measured before the window was on screen";
  p.onScreen = true;
  p.runMainQueue();
  ASSERT_EQ(P::trafficBaseGap(*d).size(), 3u);
  for (auto kind : kTitleBarButtons) {
    EXPECT_EQ(P::trafficBaseGap(*d).at(kind), 14);
    EXPECT_EQ(p.button(kind).centre, 18);
  }
}

TEST_F(ControllerTest, ButtonsGoBackToTheirPlacesWhenTheSystemLaysTheTitleBarOutAgain) {
  launchRunning();
  struct Case {
    const char *mode;
    double centre;
  };
  const Case cases[] = {{nullptr, 18}, {"compact", 28}};
  for (const auto &c : cases) {
    resize(360, 96, c.mode, "top");
    ASSERT_EQ(p.button(TitleBarButton::Close).centre, c.centre);
    // What AppKit does after a change of appearance, backing scale or screen, and after
    // de-miniaturising: its own places again, over the page in compact mode.
    p.layTitleBarOutAgain();
    for (auto kind : kTitleBarButtons)
      EXPECT_EQ(p.button(kind).centre, c.centre) << (c.mode ? c.mode : "normal");
  }
  EXPECT_EQ(P::trafficBaseGap(*d).at(TitleBarButton::Close), 14); // measured once, not again
}

TEST_F(ControllerTest, WhenTheScreensChangeAWindowLeftOffEveryScreenComesBack) {
  const Rect monitor{1440, 0, 1920, 1080};
  p.otherScreens = {monitor};
  p.savedFrame = Rect{2500, 600, 360, 56}; // where the user left it, on the second monitor
  p.windowVisible = monitor;
  launchRunning();
  ASSERT_EQ(p.window->frame, (Rect{2500, 600, 360, 56}));
  send(obj({{"type", str("backdrop")}, {"height", num(20)}}));
  resize(360, 96, nullptr, "bottom");
  ASSERT_EQ(p.window->frame, (Rect{2500, 600, 360, 96}));

  // Another arrangement that keeps the window on a screen: it stays.
  p.screensChanged();
  EXPECT_EQ(p.window->frame, (Rect{2500, 600, 360, 96}));

  // The monitor unplugged: to the nearest edge of the laptop's screen, its size kept; the buttons
  // and the backdrop band laid out again on it; the place saved for the next run.
  p.otherScreens.clear();
  p.windowVisible = std::nullopt;
  p.screensChanged();
  EXPECT_EQ(p.window->frame, (Rect{1072, 600, 360, 96}));
  EXPECT_EQ(p.savedFrame, p.window->frame);
  for (auto kind : kTitleBarButtons)
    EXPECT_EQ(p.button(kind).centre, 18);
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 76, 360, 20}));

  // The resolution lowered below the window: it comes down into the smaller area.
  p.mainVisible = Rect{0, 0, 1024, 600};
  p.screensChanged();
  EXPECT_EQ(p.window->frame, (Rect{656, 496, 360, 96}));
}

TEST_F(ControllerTest, ScreensChangingBeforeTheWindowIsOpenDoNothing) {
  p.sessionChannel = false;
  d = std::make_shared<Controller>(p, p);
  p.controller = d;
  d->onScreensChanged(); // before the launch: no window to move
  EXPECT_TRUE(p.log.empty());
}

TEST_F(ControllerTest, TheFirstClickWhileAnotherProgramIsActiveReachesThePage) {
  launchRunning();
  p.appActive = false; // the user works in another program, then clicks the bar's start button
  EXPECT_TRUE(p.clickOnPage());
  EXPECT_TRUE(p.window->spec.overEveryApplication) << "out of Stage Manager's strips, over every program";
}

TEST_F(ControllerTest, TheHeartbeatKeepsItsRhythmWhereTheSystemWouldLetTheProgramNap) {
  launchRunning();
  p.systemWouldNap = true;
  p.appActive = false;
  for (int tick = 0; tick < 3; ++tick) {
    p.fireTimer(0);
    ASSERT_EQ(p.requests.size(), 1u) << "check " << tick << " started on time";
    p.answer(HttpResult{false, true, 200});
  }
  EXPECT_EQ(p.lateFirings, 0);
  EXPECT_EQ(p.heldActivities, std::vector<std::string>{kHeartbeatActivityReason});
  // Held until the program ends, whatever the way out.
  p.signalHandlers.at(SIGTERM)();
  EXPECT_TRUE(p.heldActivities.empty());
}

TEST_F(ControllerTest, CaptureWaitsForButtonsWithASuperview) {
  launch({"--url", kPage});
  for (auto kind : kTitleBarButtons)
    p.button(kind).superview = false;
  p.runMainQueue();
  EXPECT_TRUE(P::trafficBaseGap(*d).empty());
  EXPECT_EQ(p.button(TitleBarButton::Close).moves, 0);
  p.button(TitleBarButton::Close).superview = true;
  p.button(TitleBarButton::Miniaturize).superview = true;
  d->onBecameKey();
  EXPECT_EQ(P::trafficBaseGap(*d).size(), 2u);
  EXPECT_EQ(p.button(TitleBarButton::Close).centre, 18);
  // The zoom button missed the capture and is never moved.
  p.button(TitleBarButton::Zoom).superview = true;
  const double zoom = p.button(TitleBarButton::Zoom).centre;
  d->onResized();
  resize(400, 100, "compact");
  EXPECT_EQ(p.button(TitleBarButton::Zoom).centre, zoom);
}

TEST_F(ControllerTest, MissingButtonsAreSkipped) {
  launch({"--url", kPage});
  p.button(TitleBarButton::Miniaturize).exists = false;
  p.runMainQueue();
  EXPECT_EQ(P::trafficBaseGap(*d).size(), 2u);
  resize(360, 56, "compact", "bottom");
  EXPECT_TRUE(p.button(TitleBarButton::Close).hidden);
  EXPECT_EQ(p.button(TitleBarButton::Close).centre, 28);
}

// ---- resize -------------------------------------------------------------------------------------

TEST_F(ControllerTest, ResizeExamplesOnA1440By900Screen) {
  launchRunning();
  resize(200, 30);
  EXPECT_EQ(p.window->frame, (Rect{24, 24, 300, 48}));
  resize(5000, 5000);
  EXPECT_EQ(p.window->frame, (Rect{8, 8, 1424, 884}));
}

TEST_F(ControllerTest, ResizeUsesTheMainScreenThenTheDefaultArea) {
  launchRunning();
  p.windowVisible = Rect{0, 0, 800, 600};
  resize(5000, 5000);
  EXPECT_EQ(p.window->frame, (Rect{8, 8, 784, 584}));
  p.windowVisible = std::nullopt;
  p.mainVisible = Rect{0, 0, 1024, 768};
  resize(5000, 5000);
  EXPECT_EQ(p.window->frame, (Rect{8, 8, 1008, 752}));
  p.mainVisible = std::nullopt;
  resize(5000, 5000);
  EXPECT_EQ(p.window->frame, (Rect{8, 8, 1424, 884}));
}

TEST_F(ControllerTest, ResizeLaysOutBackdropAndButtonVisibility) {
  launchRunning();
  send(obj({{"type", str("backdrop")}, {"height", num(40)}}));
  resize(400, 100, "compact", "bottom");
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 60, 400, 40})); // band laid out again for the new size
  EXPECT_TRUE(p.button(TitleBarButton::Close).hidden);
  EXPECT_TRUE(p.button(TitleBarButton::Miniaturize).hidden);
  EXPECT_TRUE(p.button(TitleBarButton::Zoom).hidden); // hidden from the start, untouched
  resize(400, 100, "compact", "top");
  EXPECT_FALSE(p.button(TitleBarButton::Close).hidden);
  EXPECT_FALSE(p.button(TitleBarButton::Miniaturize).hidden);
  resize(400, 100, "compact", "bottom");
  resize(400, 100, nullptr, "bottom");
  EXPECT_FALSE(p.button(TitleBarButton::Close).hidden);
}

TEST_F(ControllerTest, IgnoredResizeOnlyStoresTheCompactFlag) {
  launchRunning();
  const Rect before = p.window->frame;
  const std::vector<Value> bodies = {
      obj({{"type", str("resize")}, {"width", num(0)}, {"height", num(80)}, {"mode", str("compact")}}),
      obj({{"type", str("resize")}, {"width", str("300")}, {"height", num(80)}, {"mode", str("compact")}}),
      obj({{"type", str("resize")}, {"height", num(80)}, {"mode", str("compact")}}),
      obj({{"type", str("resize")}, {"width", num(kNaN)}, {"height", num(80)}, {"mode", str("compact")}}),
  };
  for (const auto &body : bodies) {
    resize(360, 56); // back to normal mode
    ASSERT_FALSE(P::compactBar(*d));
    const int frameSets = p.window->frameSets;
    const double buttons = p.button(TitleBarButton::Close).centre;
    send(body);
    EXPECT_TRUE(P::compactBar(*d));
    EXPECT_EQ(p.window->frameSets, frameSets);
    EXPECT_EQ(p.window->frame, before);
    EXPECT_EQ(p.button(TitleBarButton::Close).centre, buttons);
  }
}

TEST_F(ControllerTest, BooleanSizesCountAsNumbers) {
  launchRunning();
  send(obj({{"type", str("resize")}, {"width", Value::boolean(true)}, {"height", Value::boolean(true)}}));
  EXPECT_EQ(p.window->frame, (Rect{24, 24, 300, 48}));
}

// ---- backdrop -----------------------------------------------------------------------------------

TEST_F(ControllerTest, BackdropBandsAndFullMode) {
  launchRunning();
  struct Case {
    Value height;
    const char *edge;
    Rect frame;
    double corner;
    bool masks;
    BackdropEdge storedEdge;
  };
  const Case cases[] = {
      {num(40), "top", {0, 16, 360, 40}, 0, false, BackdropEdge::Top},
      {num(40), "bottom", {0, 0, 360, 40}, 0, false, BackdropEdge::Bottom},
      {num(40), "BOTTOM", {0, 16, 360, 40}, 0, false, BackdropEdge::Top},
      {num(100), "top", {0, 0, 360, 56}, 0, false, BackdropEdge::Top},
      {num(100), "bottom", {0, 0, 360, 56}, 0, false, BackdropEdge::Bottom},
      {num(-5), "bottom", {0, 0, 360, 56}, 16, true, BackdropEdge::Bottom},
      {num(kNaN), "top", {0, 0, 360, 56}, 16, true, BackdropEdge::Top},
      {num(0), "top", {0, 0, 360, 56}, 16, true, BackdropEdge::Top},
      {str("40"), "top", {0, 0, 360, 56}, 16, true, BackdropEdge::Top},
  };
  for (const auto &c : cases) {
    send(obj({{"type", str("backdrop")}, {"height", c.height}, {"edge", str(c.edge)}}));
    EXPECT_EQ(p.backdrop->frame, c.frame) << c.edge;
    EXPECT_EQ(p.window->cornerRadius, c.corner) << c.edge;
    EXPECT_EQ(p.window->masksToBounds, c.masks) << c.edge;
    EXPECT_EQ(P::backdropEdge(*d), c.storedEdge);
  }
  send(obj({{"type", str("backdrop")}, {"height", num(40)}})); // no edge: top
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 16, 360, 40}));
}

TEST_F(ControllerTest, WindowResizeAloneLeavesTheBackdrop) {
  launchRunning();
  send(obj({{"type", str("backdrop")}, {"height", num(40)}}));
  p.window->frame.height = 200; // the user or the system changed it
  d->onResized();
  EXPECT_EQ(p.backdrop->frame, (Rect{0, 16, 360, 40}));
}

TEST_F(ControllerTest, BeforeTheLaunchNoMessageIsHeard) {
  // There is no page yet, so no frame can speak for it.
  d = std::make_shared<Controller>(p, p);
  d->onPageMessage({"tt", obj({{"type", str("backdrop")}, {"height", num(30)}, {"edge", str("bottom")}}),
                    true, originOf(*parseUrl(kPage))});
  EXPECT_EQ(P::backdropTop(*d), 0);
  EXPECT_EQ(P::backdropEdge(*d), BackdropEdge::Top);
  send(obj({{"type", str("resize")}, {"width", num(400)}, {"height", num(80)}, {"mode", str("compact")}}));
  EXPECT_FALSE(P::compactBar(*d));
  send(obj({{"type", str("probe")}, {"height", num(80)}}));
  send(obj({{"type", str("drag")}, {"dx", num(5)}}));
  send(obj({{"type", str("cursor")}}));
  EXPECT_TRUE(p.warps.empty());
}

// ---- probe, drag, cursor, close -----------------------------------------------------------------

TEST_F(ControllerTest, ProbeAnswersDownOrUp) {
  p.mainVisible = Rect{0, 40, 1440, 830};
  launchRunning(); // window at (24, 64, 360, 56): top 120
  send(obj({{"type", str("probe")}, {"height", num(72)}}));
  send(obj({{"type", str("probe")}, {"height", num(73)}}));
  send(obj({{"type", str("probe")}}));
  send(obj({{"type", str("probe")}, {"height", str("10")}}));
  EXPECT_EQ(p.web->scripts, (std::vector<std::string>{"window.__ttPick && window.__ttPick('down')",
                                                      "window.__ttPick && window.__ttPick('up')",
                                                      "window.__ttPick && window.__ttPick('down')",
                                                      "window.__ttPick && window.__ttPick('down')"}));
}

TEST_F(ControllerTest, DragMovesByDxRightAndDyDown) {
  launchRunning();
  send(obj({{"type", str("drag")}, {"dx", num(0)}, {"dy", num(0)}}));
  EXPECT_EQ(p.window->frame, (Rect{24, 24, 360, 56}));
  send(obj({{"type", str("drag")}, {"dx", num(30)}, {"dy", num(10)}}));
  EXPECT_EQ(p.window->frame, (Rect{54, 14, 360, 56}));
  send(obj({{"type", str("drag")}, {"dx", num(-100)}}));
  EXPECT_EQ(p.window->frame, (Rect{-46, 14, 360, 56})); // no clamping
  send(obj({{"type", str("drag")}, {"dx", num(kInf)}, {"dy", num(1)}}));
  EXPECT_EQ(p.window->frame, (Rect{-46, 14, 360, 56}));
}

TEST_F(ControllerTest, CursorWarpsToThePagePointInDisplayCoordinates) {
  launchRunning(); // window at (24, 24, 360, 56) on a 900-high primary screen
  send(obj({{"type", str("cursor")}}));
  send(obj({{"type", str("cursor")}, {"x", num(10)}, {"y", num(5)}}));
  send(obj({{"type", str("cursor")}, {"x", num(kNaN)}, {"y", num(5)}}));
  send(obj({{"type", str("cursor")}, {"x", num(1e308)}, {"y", num(-1e308)}}));
  p.primaryFrame = std::nullopt; // no screen list: the content height stands in
  send(obj({{"type", str("cursor")}}));
  EXPECT_EQ(p.warps, (std::vector<Point>{{24, 820}, {34, 825}, {1e308 + 24, 900 - (80 + 1e308)}, {24, -24}}));
}

TEST_F(ControllerTest, OnlyTheMainFrameOfTheCurrentPageDrivesTheWindow) {
  launchRunning();
  const Value close = obj({{"type", str("close")}});
  const Value drag = obj({{"type", str("drag")}, {"dx", num(10)}});
  const auto first = originOf(*parseUrl(kPage));
  const auto other = originOf(*parseUrl("http://127.0.0.1:9090/"));
  // Frames inside the page, and the main frame once a link led it elsewhere, are not heard.
  d->onPageMessage({"tt", close, false, first});
  d->onPageMessage({"tt", close, false, other});
  d->onPageMessage({"tt", close, true, other});
  d->onPageMessage({"tt", close, true, std::nullopt});
  EXPECT_EQ(p.terminateCalls, 0);
  // A hand-over gives the window another page: from then on that page's origin speaks, the old
  // one no longer.
  p.deliverActivation(obj({{"url", str("http://127.0.0.1:9090/time-tracker/float")}}));
  d->onPageMessage({"tt", drag, true, first});
  EXPECT_EQ(p.window->frame.x, 24);
  d->onPageMessage({"tt", drag, true, other});
  EXPECT_EQ(p.window->frame.x, 34);
  d->onPageMessage({"tt", close, true, other});
  EXPECT_EQ(p.terminateCalls, 1);
}

TEST_F(ControllerTest, CloseMessageTerminates) {
  launchRunning();
  send(obj({{"type", str("close")}}), "other");
  send(obj({{"type", str("Close")}}));
  EXPECT_EQ(p.terminateCalls, 0);
  send(obj({{"type", str("close")}, {"extra", num(1)}}));
  EXPECT_EQ(p.terminateCalls, 1);
}

// ---- random bodies ------------------------------------------------------------------------------

namespace {

double randomNumber(std::mt19937_64 &rng) {
  static const double specials[] = {0,      -0.0,  1,     -1,   kNaN, kInf, -kInf, 1e308, -1e308,
                                    5e-324, 299.9, 47.99, 1e20, 16,   300,  48,    884,   1424};
  std::uniform_int_distribution<int> pick(0, 3);
  switch (pick(rng)) {
  case 0:
    return specials[std::uniform_int_distribution<size_t>(0, std::size(specials) - 1)(rng)];
  case 1:
    return std::uniform_real_distribution<double>(-2000, 3000)(rng);
  case 2:
    return std::uniform_real_distribution<double>(-1e12, 1e12)(rng);
  default:
    return static_cast<double>(std::uniform_int_distribution<int>(-10, 1000)(rng));
  }
}

Value randomValue(std::mt19937_64 &rng, int depth) {
  static const char *words[] = {"resize", "probe",   "close", "drag",   "backdrop", "cursor", "top",
                                "bottom", "compact", "",      "Resize", "300",      "BOTTOM", "x"};
  switch (std::uniform_int_distribution<int>(0, depth > 2 ? 3 : 5)(rng)) {
  case 0:
    return Value::null();
  case 1:
    return Value::boolean(rng() & 1);
  case 2:
    return Value::number(randomNumber(rng));
  case 3:
    return Value::string(words[std::uniform_int_distribution<size_t>(0, std::size(words) - 1)(rng)]);
  case 4: {
    std::vector<Value> items;
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
      items.push_back(randomValue(rng, depth + 1));
    return Value::array(std::move(items));
  }
  default: {
    static const char *keys[] = {"type", "width", "height", "mode", "anchor", "dx", "dy", "x", "y", "edge"};
    Value o = Value::object();
    for (int i = std::uniform_int_distribution<int>(0, 5)(rng); i > 0; --i)
      o.add(keys[std::uniform_int_distribution<size_t>(0, std::size(keys) - 1)(rng)],
            randomValue(rng, depth + 1));
    return o;
  }
  }
}

Value randomMessage(std::mt19937_64 &rng) {
  static const char *types[] = {"resize", "resize", "resize", "probe", "drag", "drag", "backdrop", "cursor"};
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
    return randomValue(rng, 0);
  Value body = Value::object();
  body.add("type", Value::string(types[std::uniform_int_distribution<size_t>(0, std::size(types) - 1)(rng)]));
  static const char *keys[] = {"width", "height", "mode", "anchor", "dx", "dy", "x", "y", "edge"};
  for (const char *key : keys) {
    const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
    if (roll < 6)
      body.add(key, Value::number(randomNumber(rng)));
    else if (roll < 9)
      body.add(key, randomValue(rng, 1));
  }
  return body;
}

} // namespace

TEST_F(ControllerTest, RandomBodiesNeverBreakTheWindow) {
  launchRunning();
  std::mt19937_64 rng(20240611);
  const Rect V{0, 0, 1440, 900};
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const Value body = randomMessage(rng);
    const int frameSets = p.window->frameSets;
    send(body);
    ASSERT_EQ(p.terminateCalls, 0);
    ASSERT_TRUE(p.backdrop->frame.isFinite()) << i;
    for (auto kind : kTitleBarButtons)
      ASSERT_TRUE(std::isfinite(p.button(kind).centre)) << i;
    for (const Point &w : p.warps)
      ASSERT_TRUE(std::isfinite(w.x) && std::isfinite(w.y)) << i;
    const Rect &F = p.window->frame;
    ASSERT_TRUE(F.isFinite()) << i;
    // A drag moves the window as far as it asks; a resize the rule accepted keeps the margins.
    if (p.window->frameSets != frameSets &&
        std::holds_alternative<ResizeMessage>(decodePageMessage("tt", body))) {
      ++accepted;
      ASSERT_GE(F.minX(), V.minX() + 8) << i;
      ASSERT_LE(F.maxX(), V.maxX() - 8) << i;
      ASSERT_GE(F.minY(), V.minY() + 8) << i;
      ASSERT_LE(F.maxY(), V.maxY()) << i;
      ASSERT_GE(F.width, 300) << i;
      ASSERT_GE(F.height, 48) << i;
      ASSERT_EQ(p.backdrop->frame.width, F.width) << i;
    }
  }
  EXPECT_GT(accepted, 1000); // the generator does reach the resize rule
}

} // namespace
