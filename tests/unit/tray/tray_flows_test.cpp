// The tray: the icon and menu, the readiness watch, the tooltip, the status texts and the menu's
// clicks on both systems; then each system's way with an icon that cannot show (Windows ends, Linux
// runs on and says so once) and Windows' quit requests from other programs (an installer).
#include "systems.h"
#include "tray_icon.h"

using namespace veltro;
using namespace systems;
using fake::world;
using namespace std::chrono_literals;
using Clock = veltro::os::Clock;

namespace {

// ---- Both systems --------------------------------------------------------------------------------

TEST_P(Flows, OnReadyBuildsTheMenuAndStartsTheService) {
  world().files[sys().brandFile()] = R"({"productName":"Acme"})";
  start();
  onReady(fake::launcher());
  // The waiter, the readiness watch, the menu; on Linux first the icon's, which does not hold up
  // the service.
  ASSERT_EQ(world().tasks.size(), sys().windows ? 3u : 4u);
  if (!sys().windows) {
    EXPECT_TRUE(world().icon.empty());
    world().tasks.front()();
  }
  EXPECT_EQ(world().icon, std::vector<unsigned char>(trayIcon.begin(), trayIcon.end()));
  EXPECT_EQ(world().tooltips.front(), "Acme");
  // Only the titles: neither system's menus show tooltips for their items (the Win32 test reads the
  // real menu, the Linux suites the panel's).
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"打开 Acme", "状态", "-", "退出"}));
  EXPECT_EQ(world().spawnsOf(sys().runtime).size(), 1u);
}

TEST_P(Flows, OnReadyAdoptsAServiceThatAnswers) {
  serviceUp();
  start();
  onReady(fake::launcher());
  EXPECT_TRUE(world().spawnsOf(sys().runtime).empty());
  EXPECT_EQ(world().tasks.size(), sys().windows ? 2u : 3u); // no waiter
}

TEST_P(Flows, ReadinessWatch) {
  struct Case {
    const char *name;
    int answersFrom;  // attempt index from which the service answers; -1 never
    fake::Peer until; // what the attempts before meet
    bool autoOpen;
  };
  for (const Case &c :
       {Case{"first probe", 0, fake::Peer::Refuses, true}, Case{"tenth probe", 9, fake::Peer::Refuses, true},
        Case{"last probe", 239, fake::Peer::Refuses, true},
        Case{"no auto open", 3, fake::Peer::Refuses, false},
        Case{"tenth probe after silent ones", 9, fake::Peer::Silent, true},
        Case{"never, refused", -1, fake::Peer::Refuses, true},
        Case{"never, silent", -1, fake::Peer::Silent, true}}) {
    SetUp();
    sys().installBrowser();
    start(c.autoOpen ? std::vector<std::string>{} : std::vector<std::string>{"--autostart"});
    serviceUp(9, 4321); // a service of this install
    world().peer = [&](std::int64_t port, int attempt) {
      return c.answersFrom >= 0 && attempt >= c.answersFrom ? fake::Peer::Answers : c.until;
    };
    // A failed attempt costs its probe (the 2 s limit on a silent peer, nothing on a refusal) and
    // the 500 ms pause.
    const auto attempt = (c.until == fake::Peer::Silent ? 2s : 0s) + 500ms;
    const auto begin = t0();
    watchReady(fake::launcher());
    EXPECT_EQ(world().probeLimits, std::vector<Clock::duration>(world().probes, 2s)) << c.name;
    if (c.answersFrom >= 0) {
      EXPECT_EQ(world().probes, c.answersFrom + 1) << c.name;
      EXPECT_EQ(world().now - begin, c.answersFrom * attempt) << c.name;
      EXPECT_EQ(world().tooltips, std::vector<std::string>{"Veltro · 运行中 :4321"}) << c.name;
      EXPECT_EQ(world().spawnsOf(sys().browser).size(), c.autoOpen ? 1u : 0u) << c.name;
      EXPECT_TRUE(world().boxes.empty()) << c.name;
    } else {
      EXPECT_EQ(world().probes, 240) << c.name;
      EXPECT_EQ(world().now - begin, 240 * attempt + world().boxOpenFor) << c.name;
      EXPECT_EQ(world().tooltips, std::vector<std::string>{"Veltro · 启动超时"}) << c.name;
      EXPECT_EQ(boxTexts(), std::vector<std::string>{"Veltro 启动超时，请查看日志：\n" + sys().log()})
          << c.name;
      EXPECT_TRUE(world().children.empty()) << c.name;
    }
  }
}

// The notification area keeps 127 UTF-16 units of a tooltip: the name is cut, the part after it
// stays whole. A panel shows it whole.
TEST_P(Flows, TooltipsKeepTheirEndWithALongName) {
  const std::string name(200, 'N');
  world().files[sys().brandFile()] = "{\"productName\":\"" + name + "\"}";
  start();
  serviceUp(1, 4321);
  watchReady(fake::launcher());
  const std::string running = " · 运行中 :4321"; // 12 UTF-16 units
  EXPECT_EQ(world().tooltips,
            std::vector<std::string>{(sys().windows ? std::string(127 - 12, 'N') : name) + running});
}

TEST_P(Flows, WatchWithoutAddressNeverProbes) {
  start();
  writeState(R"({"pid":9,"port":4321})");
  world().peer = [](std::int64_t, int) { return fake::Peer::Answers; };
  watchReady(fake::launcher());
  EXPECT_EQ(world().probes, 0);
  EXPECT_EQ(world().tooltips.back(), "Veltro · 启动超时");
}

TEST_P(Flows, StatusTexts) {
  start();
  EXPECT_EQ(statusText(fake::launcher()), "未运行");
  supervisor().startBackend();
  EXPECT_EQ(statusText(fake::launcher()), "启动中…");
  serviceUp(31337, 40000);
  EXPECT_EQ(statusText(fake::launcher()), "运行中（PID 31337，端口 40000）");

  // Given up: four quick exits, no command left, nothing answers.
  SetUp();
  start();
  world().serviceLifetimes = {1s, 1s, 1s, 1s};
  writeState(R"({"pid":5,"port":6,"url":"u"})");
  supervisor().startBackend();
  world().runTasks();
  EXPECT_EQ(statusText(fake::launcher()), "未运行");
}

TEST_P(Flows, StatusBoxShowsTheLogPath) {
  start();
  serviceUp(12, 34);
  world().clicks = {{t0(), 1}};
  EXPECT_THROW(menuTask(), fake::Blocked); // waits for a next click that never comes
  EXPECT_EQ(boxTexts(),
            std::vector<std::string>{"Veltro 状态：运行中（PID 12，端口 34）\n日志：" + sys().log()});
}

TEST_P(Flows, ClicksWhileABoxIsOpenAreLost) {
  start();
  world().boxOpenFor = 10s;
  // Status at 0 s opens a box until 10 s; Quit at 5 s is lost; Quit at 20 s works.
  world().clicks = {{t0(), 1}, {t0() + 5s, 3}};
  EXPECT_THROW(menuTask(), fake::Blocked); // waits for a next click that never comes
  EXPECT_FALSE(supervisor().isQuitting());
  EXPECT_EQ(world().trayQuits, 0);
  world().clicks = {{t0() + 20s, 3}};
  menuTask();
  EXPECT_TRUE(supervisor().isQuitting());
  EXPECT_EQ(world().trayQuits, 1);
}

// ---- Windows: the icon first, and quit requests ------------------------------------------------------

TEST_P(WindowsFlows, TheServiceStartsOnlyOnceTheIconIsThere) {
  start();
  const auto begin = t0();
  world().taskbarFrom = begin + 9500ms; // the taskbar comes up late, as at logon
  onReady(fake::launcher());
  ASSERT_EQ(world().iconAttempts.size(), 11u);
  for (size_t k = 0; k < world().iconAttempts.size(); ++k)
    EXPECT_EQ(world().iconAttempts[k], begin + k * 1s);
  EXPECT_FALSE(world().icon.empty());
  const auto starts = world().spawnsOf(sys().runtime);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]->startedAt, begin + 10s);
  EXPECT_TRUE(world().boxes.empty());
}

TEST_P(WindowsFlows, NoIconWithinAMinuteShowsWhyAndEndsWithCodeOne) {
  start();
  world().taskbarFrom = Clock::time_point::max();
  try {
    onReady(fake::launcher());
    FAIL() << "the launcher should have ended";
  } catch (const fake::Exited &e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(world().iconAttempts.back() - world().iconAttempts.front(), 60s);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"无法显示 Veltro 托盘图标：通知区域不可用。"});
  EXPECT_TRUE(world().children.empty());
  EXPECT_TRUE(menuLabels().empty());
  EXPECT_TRUE(world().tasks.empty());
  EXPECT_EQ(world().probes, 0);
}

TEST_P(WindowsFlows, NoTrayWindowShowsWhyAndEndsWithCodeOne) {
  world().trayWindowError = "拒绝访问。";
  EXPECT_EQ(runMain(), 1);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"无法显示 Veltro 托盘图标：拒绝访问。"});
  EXPECT_TRUE(world().children.empty());
  EXPECT_TRUE(world().tasks.empty());
}

TEST_P(WindowsFlows, TheTrayAcceptsQuitRequestsNamedAfterTheMutex) {
  struct Case {
    const char *name;
    std::optional<std::string> brandJson;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"default mutex", std::nullopt, "VeltroTray-Quit"},
      {"brand mutex", R"({"winMutex":"AcmeTray"})", "AcmeTray-Quit"},
  };
  for (const auto &c : cases) {
    SetUp();
    if (c.brandJson)
      world().files[sys().brandFile()] = *c.brandJson;
    serviceUp();
    EXPECT_EQ(runMain(), 0) << c.name;
    EXPECT_EQ(world().quitRequestName, c.message) << c.name;
    EXPECT_TRUE(world().quitRequestsBeforeTray) << c.name;
  }
}

TEST_P(WindowsFlows, ASecondInstanceAcceptsNoQuitRequests) {
  world().mutexExists = true;
  serviceUp();
  EXPECT_EQ(runMain(), 0);
  EXPECT_EQ(world().quitRequestName, "");
  EXPECT_FALSE(world().onQuitRequest);
}

TEST_P(WindowsFlows, AQuitRequestRunsTheMenusQuitOnce) {
  const std::string taskkill = "C:\\Windows\\system32\\taskkill.exe";
  start();
  EXPECT_EQ(runTray(fake::launcher()), 0); // the service starts and lives until killed
  const auto services = world().spawnsOf(sys().runtime);
  ASSERT_EQ(services.size(), 1u);
  const std::int64_t child = services[0]->pid;
  writeState(R"({"pid":77,"port":5,"url":"u"})");
  world().processes[77] = fake::Process{sys().runtime}; // an earlier service of this install
  ASSERT_TRUE(world().onQuitRequest);
  world().onQuitRequest();
  const auto kills = world().spawnsOf(taskkill);
  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[0]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", "77"}));
  EXPECT_EQ(kills[1]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", std::to_string(child)}));
  EXPECT_FALSE(world().files.count(sys().state()));
  EXPECT_TRUE(supervisor().isQuitting());
  EXPECT_EQ(world().trayQuits, 1);
  // A second request, then the menu's Quit: both find the launcher on its way out.
  writeState(R"({"pid":77,"port":5,"url":"u"})");
  world().onQuitRequest();
  world().clicks = {{t0(), 3}};
  menuTask();
  EXPECT_EQ(world().spawnsOf(taskkill).size(), 2u);
  EXPECT_TRUE(world().files.count(sys().state()));
  EXPECT_EQ(world().trayQuits, 1);
}

TEST_P(WindowsFlows, AQuitRequestWhileTheIconWaitsStartsNothing) {
  world().taskbarFrom = t0() + 3500ms; // the taskbar comes up late, as at logon
  world().duringSleep = [] { world().onQuitRequest(); };
  start();
  EXPECT_EQ(runTray(fake::launcher()), 0);
  EXPECT_FALSE(world().icon.empty());
  EXPECT_TRUE(world().spawnsOf(sys().runtime).empty());
  EXPECT_EQ(world().trayQuits, 1);
}

// ---- Linux: a status area that comes late or never ------------------------------------------------

// Without a status area the service runs and the page opens all the same; the icon is tried every
// second, and only when none has shown it within a minute is the user told, once, in a notification
// that blocks nothing; at logon (--autostart) not at all. No box either way.
TEST_P(LinuxFlows, AStatusAreaThatComesLateOrNever) {
  struct Case {
    const char *name;
    std::optional<std::chrono::seconds> shownFrom; // none: never
    bool told;
    std::vector<std::string> args = {};
  };
  const std::vector<Case> cases = {
      {"at once", 0s, false},
      {"after 6 s", 6s, false},
      {"at the last try", 60s, false},
      {"never", std::nullopt, true},
      {"never, at logon", std::nullopt, false, {"--autostart"}},
  };
  for (const auto &c : cases) {
    SetUp();
    sys().installBrowser();
    const auto begin = world().now;
    world().taskbarFrom = c.shownFrom ? begin + *c.shownFrom : fake::Clock::time_point::max();
    world().duringSleep = [this] { serviceUp(); }; // the service comes up a while after it is started
    start(c.args);
    EXPECT_EQ(runTray(fake::launcher()), 0);
    EXPECT_EQ(world().boxes.size(), 0u) << c.name;
    ASSERT_EQ(world().notifications.size(), c.told ? 1u : 0u) << c.name;
    if (c.told) {
      EXPECT_EQ(world().notifications[0].text, noTrayNotice(brandCfg{})) << c.name;
      EXPECT_EQ(world().notifications[0].caption, "Veltro") << c.name;
      EXPECT_EQ(world().notifications[0].at, begin + 60s) << c.name;
    }
    EXPECT_EQ(world().iconAttempts.back() - begin, c.shownFrom.value_or(60s)) << c.name;
    const auto services = world().spawnsOf(sys().runtime);
    ASSERT_EQ(services.size(), 1u) << c.name << ": the service starts all the same";
    EXPECT_EQ(services[0]->startedAt, begin) << c.name << ": without waiting for the icon";
    EXPECT_EQ(world().spawnsOf(sys().browser).size(), c.args.empty() ? 1u : 0u)
        << c.name << ": and its page opens";
  }
  EXPECT_EQ(noTrayNotice(brandCfg{}),
            "找不到系统托盘，Veltro 的图标无法显示。服务仍在后台运行；在应用程序菜单中右键点击 "
            "Veltro，即可选择打开、状态或退出。");
}

} // namespace
