// The launcher's flows with the Linux conventions over the fake operating system: paths and the
// data home, the lock's name, the runtime, which process is the service, Quit through the service's
// whole tree, the browser and its profile, and a session without a status area.
#include "fake_os.h"
#include "launcher.h"
#include "page.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

using namespace veltro;
using fake::launcher;
using fake::world;
using namespace std::chrono_literals;

namespace {

const std::string kExe = "/opt/veltro/Veltro";
const std::string kRes = "/opt/veltro/resources";
const std::string kScript = "/opt/veltro/resources/veltro-run.mjs";
const std::string kState = "/home/me/.veltro-client/veltro-launcher/state.json";
const std::string kBundledNode = "/opt/veltro/resources/node/node";
const std::string kPathNode = "/usr/bin/node";

class LinuxFlows : public ::testing::Test {
protected:
  void SetUp() override {
    fake::reset();
    world().makeLinux();
    world().executables = {kPathNode, "/usr/bin/xdg-open"};
    world().files[kPathNode] = "";
    world().files["/usr/bin/xdg-open"] = "";
  }
  Launcher &start(const std::vector<std::string> &extraArgs = {}) { return fake::start(extraArgs); }
  // A service of this install that writes its state file and answers on its port.
  void serviceUp(std::int64_t pid = 4242, std::int64_t port = 51234) { fake::serviceUp(kState, pid, port); }
  void addProgram(const std::string &path) {
    world().executables.push_back(path);
    world().files[path] = "";
  }
  const StartupValues &startup() { return launcher().startup; }
  void openPage() { openUI(launcher().conventions, launcher().startup); }
  Supervisor &supervisor() { return launcher().supervisor; }
  void menuTask() { handleMenu(launcher(), {0, 1, 3}); }
  int runMain() { return veltroMain(*world().conventions); }
  bool signalled(std::int64_t pid) {
    return std::any_of(world().signals.begin(), world().signals.end(),
                       [&](const auto &s) { return s.pid == pid; });
  }
};

TEST_F(LinuxFlows, StartupPathsFollowTheDataHomeRule) {
  struct Case {
    const char *name;
    std::optional<std::string> korviHome, brandJson;
    std::string state, log;
  };
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, kState, "/home/me/.veltro-client/veltro-launcher/veltro.log"},
      {"KORVI_HOME", "/data/k", R"({"dataDirName":"x"})", "/data/k/veltro-launcher/state.json",
       "/data/k/veltro-launcher/veltro.log"},
      {"empty KORVI_HOME is unset", "", std::nullopt, kState,
       "/home/me/.veltro-client/veltro-launcher/veltro.log"},
      {"brand", std::nullopt, R"({"dataDirName":".acme","logFileName":"acme.log"})",
       "/home/me/.acme/veltro-launcher/state.json", "/home/me/.acme/veltro-launcher/acme.log"},
  };
  for (const auto &c : cases) {
    SetUp();
    if (c.korviHome)
      world().setEnv("KORVI_HOME", *c.korviHome);
    if (c.brandJson)
      world().files[kRes + "/brand.json"] = *c.brandJson;
    start();
    EXPECT_EQ(startup().resourcesDir, kRes) << c.name;
    EXPECT_EQ(startup().statePath, c.state) << c.name;
    EXPECT_EQ(startup().logPath, c.log) << c.name;
  }
}

TEST_F(LinuxFlows, TheLockIsNamedAfterTheBrandMutex) {
  world().files[kRes + "/brand.json"] = R"({"winMutex":"AcmeTray"})";
  world().mutexExists = true;
  world().argv.push_back("--AUTOSTART");
  EXPECT_EQ(runMain(), 0);
  EXPECT_EQ(world().mutexNames, std::vector<std::string>{"AcmeTray"});
  EXPECT_TRUE(world().children.empty());
}

TEST_F(LinuxFlows, RuntimeChoiceAndEnvironment) {
  struct Case {
    const char *name;
    std::vector<std::string> present;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"the helper first", {kRes + "/node/bun", kBundledNode}, kRes + "/node/bun"},
      {"then the bundled node", {kBundledNode}, kBundledNode},
      {"then node on PATH", {}, kPathNode},
  };
  for (const auto &c : cases) {
    SetUp();
    world().files[kRes + "/brand.json"] = R"({"helperName":"bun"})";
    for (const auto &p : c.present)
      world().files[p] = "";
    world().setEnv("veltro_app", "kept");
    start();
    supervisor().startBackend();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    const auto &s = world().children[0].spawn;
    EXPECT_EQ(s.program, c.expect) << c.name;
    EXPECT_EQ(s.args, std::vector<std::string>{kScript}) << c.name;
    ASSERT_TRUE(s.env) << c.name;
    EXPECT_EQ(s.env->back(), "VELTRO_APP=" + kExe) << c.name;
    EXPECT_NE(std::find(s.env->begin(), s.env->end(), "veltro_app=kept"), s.env->end()) << c.name;
  }
}

// A program found on PATH through a link (a snap's /snap/bin/node, a version manager's shim) is
// started under the path where it was found: a multi-call program picks its job from that name.
TEST_F(LinuxFlows, ProgramsStartUnderThePathTheyWereFoundAt) {
  world().executables = {"/snap/bin/node", "/snap/bin/chromium"};
  world().files["/snap/bin/node"] = world().files["/snap/bin/chromium"] = "";
  world().links = {{"/snap/bin/node", "/usr/bin/snap"}, {"/snap/bin/chromium", "/usr/bin/snap"}};
  world().setEnv("PATH", "/snap/bin:/usr/bin");
  start();
  supervisor().startBackend();
  serviceUp(4242);
  openPage();
  ASSERT_EQ(world().children.size(), 2u);
  EXPECT_EQ(world().children[0].spawn.program, "/snap/bin/node");
  EXPECT_EQ(world().children[1].spawn.program, "/snap/bin/chromium");
}

TEST_F(LinuxFlows, NoRuntimeAnywhereShowsTheFailureAndEndsWithCodeOne) {
  world().executables.clear();
  world().spawnError = "No such file or directory";
  start();
  EXPECT_THROW(
      {
        try {
          supervisor().startBackend();
        } catch (const fake::Exited &e) {
          EXPECT_EQ(e.code, 1);
          throw;
        }
      },
      fake::Exited);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "无法启动 Veltro 后台服务：No such file or directory");
}

// With the system's node, "its image is the runtime" would mean any node of the user: the service
// is the process that carries this launcher's VELTRO_APP and runs this install's script.
TEST_F(LinuxFlows, WhichProcessIsTheService) {
  struct Case {
    const char *name;
    std::string image;
    std::vector<std::string> environment, arguments;
    bool ours;
  };
  const std::string app = "VELTRO_APP=" + kExe;
  const std::vector<Case> cases = {
      {"started by this install's launcher", kPathNode, {"HOME=/home/me", app}, {kPathNode, kScript}, true},
      {"with node upgraded under it", "/usr/bin/node (deleted)", {app}, {"node", kScript}, true},
      {"through a version manager's shim",
       "/home/me/.nvm/versions/node/v22/bin/node",
       {app},
       {"/home/me/.nvm/shims/node", "--enable-source-maps", kScript},
       true},
      {"the user's own dev server",
       kPathNode,
       {"HOME=/home/me"},
       {kPathNode, "/home/me/app/server.mjs"},
       false},
      {"another script with our VELTRO_APP", kPathNode, {app}, {kPathNode, "/home/me/app/server.mjs"}, false},
      {"our script without VELTRO_APP", kPathNode, {"HOME=/home/me"}, {kPathNode, kScript}, false},
      {"another install's launcher",
       kPathNode,
       {"VELTRO_APP=/usr/lib/veltro/Veltro"},
       {kPathNode, kScript},
       false},
      {"the first VELTRO_APP counts", kPathNode, {"VELTRO_APP=/elsewhere", app}, {kPathNode, kScript}, false},
      {"the script as the program's own name", kScript, {app}, {kScript}, false},
  };
  for (const auto &c : cases) {
    SetUp();
    world().processes[77] = fake::Process{c.image, c.environment, c.arguments};
    start();
    EXPECT_EQ(supervisor().isOurService(77), c.ours) << c.name;
  }
  SetUp();
  start();
  EXPECT_FALSE(supervisor().isOurService(77)) << "no such process";
}

// A stale state file: another node process holds its id, or another server answers on its port.
// The launcher starts its own service, and Quit leaves the other process alone.
TEST_F(LinuxFlows, AStaleStateFileIsNotAdoptedAndItsProcessSurvivesQuit) {
  for (const bool otherServerAnswers : {false, true}) {
    SetUp();
    serviceUp(77, 51234); // the state file, and (below) the port's answer
    world().processes[77] =
        fake::Process{kPathNode, {"HOME=/home/me"}, {kPathNode, "/home/me/app/server.mjs"}};
    if (!otherServerAnswers)
      world().peer = [](std::int64_t, int) { return fake::Peer::Refuses; };
    start();
    onReady(launcher());
    EXPECT_EQ(world().spawnsOf(kPathNode).size(), 1u) << otherServerAnswers;
    EXPECT_EQ(statusText(launcher()), "启动中…") << otherServerAnswers;
    world().clicks = {{world().now, 3}};
    menuTask();
    EXPECT_FALSE(signalled(77)) << otherServerAnswers;
    EXPECT_TRUE(world().running(77)) << otherServerAnswers;
    EXPECT_FALSE(world().files.count(kState)) << "never ours: removed";
  }
}

TEST_F(LinuxFlows, QuitEndsTheGroupsThenRemovesTheStateFile) {
  start();
  supervisor().startBackend();
  const std::int64_t child = world().children[0].pid;
  serviceUp(child); // the service wrote its own id: one tree to end
  const auto t0 = world().now;
  world().clicks = {{t0, 3}};
  menuTask();
  EXPECT_TRUE(signalled(child));
  EXPECT_TRUE(std::none_of(world().signals.begin(), world().signals.end(), [](const auto &s) {
    return s.force;
  })) << "it ended on SIGTERM";
  EXPECT_FALSE(world().files.count(kState));
  EXPECT_EQ(world().trayQuits, 1);
  EXPECT_TRUE(world().spawnsOf("taskkill").empty());
  world().runTasks();
  EXPECT_EQ(world().children.size(), 1u) << "no restart after Quit";
}

TEST_F(LinuxFlows, AServiceThatIgnoresTheEndRequestIsKilledAfterThreeSeconds) {
  start();
  supervisor().startBackend();
  const std::int64_t child = world().children[0].pid;
  serviceUp(77); // an earlier launcher's service, adopted
  world().processes[77].ignoresTerm = true;
  const auto t0 = world().now;
  world().clicks = {{t0, 3}};
  menuTask();
  std::vector<std::int64_t> terms, kills;
  for (const auto &s : world().signals)
    (s.force ? kills : terms).push_back(s.pid);
  EXPECT_NE(std::find(terms.begin(), terms.end(), 77), terms.end());
  EXPECT_NE(std::find(terms.begin(), terms.end(), child), terms.end());
  EXPECT_NE(std::find(kills.begin(), kills.end(), 77), kills.end());
  EXPECT_EQ(std::find(kills.begin(), kills.end(), child), kills.end()) << "it ended on SIGTERM";
  const auto killedAt =
      std::find_if(world().signals.begin(), world().signals.end(), [](const auto &s) { return s.force; })->at;
  EXPECT_GE(killedAt - t0, 3s);
  EXPECT_LT(killedAt - t0, 3s + 200ms);
  EXPECT_FALSE(world().running(77));
  EXPECT_FALSE(world().files.count(kState));
  EXPECT_GE(world().removedAt.back(), killedAt) << "the state file goes after the kill";
}

// Quit ends the service's whole tree: what it started in a session of its own (no longer in its
// group), and what came to the launcher as their subreaper once the service that started it ended
// (known by the VELTRO_APP it carries). The browser the launcher started is left alone.
TEST_F(LinuxFlows, QuitEndsEveryDescendantOfTheService) {
  start();
  supervisor().startBackend();
  const std::int64_t service = world().children[0].pid;
  serviceUp(service);
  const std::string app = "VELTRO_APP=" + kExe;
  auto &p = world().processes;
  p[500] = fake::Process{kPathNode, {app}, {kPathNode, "worker.mjs"}, service, service}; // in its group
  p[501] = fake::Process{"/usr/bin/helper", {app}, {"helper"}, service, 501};            // its own session
  p[502] = fake::Process{"/usr/bin/helper", {app}, {"helper"}, 501, 501};                // the helper's child
  p[600] = fake::Process{"/usr/bin/daemon", {app}, {"daemon"}, 1, 600}; // an orphan that came to the launcher
  p[700] = fake::Process{"/usr/bin/chromium", {"HOME=/home/me"}, {"chromium"}, 1, 700}; // the browser
  p[800] = fake::Process{kPathNode, {app}, {kPathNode, "x"}, 999, 800}; // not the launcher's descendant
  world().clicks = {{world().now, 3}};
  menuTask();
  for (const std::int64_t pid :
       {service, std::int64_t{500}, std::int64_t{501}, std::int64_t{502}, std::int64_t{600}})
    EXPECT_FALSE(world().running(pid)) << pid;
  for (const std::int64_t pid : {700, 800}) {
    EXPECT_TRUE(world().running(pid)) << pid;
    EXPECT_FALSE(signalled(pid)) << pid;
  }
  EXPECT_FALSE(world().files.count(kState));
}

// The state file outlives a service that could not be ended (another user's, SIGKILL refused).
TEST_F(LinuxFlows, QuitKeepsTheStateFileOfAServiceThatSurvives) {
  start();
  serviceUp(77);
  world().processes[77].unkillable = true;
  const auto t0 = world().now;
  world().clicks = {{t0, 3}};
  menuTask();
  EXPECT_TRUE(world().files.count(kState));
  EXPECT_LE(world().now - t0, 6s + 200ms) << "3 s for SIGTERM, up to 3 s more for its end";
  EXPECT_EQ(world().trayQuits, 1);
}

TEST_F(LinuxFlows, TheBrowserOrderAndTheProfile) {
  struct Case {
    const char *name;
    std::vector<std::string> browsers;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::map<std::string, std::string> links;
    std::string program;
    std::vector<std::string> args;
  };
  const std::string url = "http://127.0.0.1:51234/";
  const std::string profile = "--user-data-dir=/home/me/.local/share/Veltro/BrowserProfile";
  const std::vector<Case> cases = {
      {"Edge first",
       {"/usr/bin/chromium", "/usr/bin/microsoft-edge-stable", "/usr/bin/google-chrome"},
       {},
       {},
       "/usr/bin/microsoft-edge-stable",
       {"--app=" + url, profile, "--no-first-run"}},
      {"then Chromium",
       {"/usr/bin/google-chrome", "/usr/bin/chromium-browser"},
       {},
       {},
       "/usr/bin/chromium-browser",
       {"--app=" + url, profile, "--no-first-run"}},
      {"then Chrome",
       {"/usr/bin/google-chrome-stable"},
       {},
       {},
       "/usr/bin/google-chrome-stable",
       {"--app=" + url, profile, "--no-first-run"}},
      {"XDG_DATA_HOME when absolute",
       {"/usr/bin/chromium"},
       {{"XDG_DATA_HOME", "/data"}},
       {},
       "/usr/bin/chromium",
       {"--app=" + url, "--user-data-dir=/data/Veltro/BrowserProfile", "--no-first-run"}},
      {"a relative XDG_DATA_HOME is not used",
       {"/usr/bin/chromium"},
       {{"XDG_DATA_HOME", "data"}},
       {},
       "/usr/bin/chromium",
       {"--app=" + url, profile, "--no-first-run"}},
      // A confined snap may write only its own folders, not a hidden folder of the home.
      {"a snap browser: its own common folder",
       {"/snap/bin/chromium"},
       {{"XDG_DATA_HOME", "/data"}},
       {{"/snap/bin/chromium", "/usr/bin/snap"}},
       "/snap/bin/chromium",
       {"--app=" + url, "--user-data-dir=/home/me/snap/chromium/common/Veltro/BrowserProfile",
        "--no-first-run"}},
      {"a link to a snap's app",
       {"/usr/local/bin/chromium"},
       {},
       {{"/usr/local/bin/chromium", "../../../snap/bin/chromium.launcher"},
        {"/snap/bin/chromium.launcher", "/usr/bin/snap"}},
       "/usr/local/bin/chromium",
       {"--app=" + url, "--user-data-dir=/home/me/snap/chromium/common/Veltro/BrowserProfile",
        "--no-first-run"}},
      {"a link that leaves /snap alone",
       {"/usr/bin/chromium"},
       {},
       {{"/usr/bin/chromium", "/usr/lib/chromium/chromium"}},
       "/usr/bin/chromium",
       {"--app=" + url, profile, "--no-first-run"}},
      {"no absolute profile folder: xdg-open",
       {"/usr/bin/chromium"},
       {{"HOME", "home"}},
       {},
       "/usr/bin/xdg-open",
       {url}},
      {"no browser: xdg-open", {}, {}, {}, "/usr/bin/xdg-open", {url}},
  };
  for (const auto &c : cases) {
    SetUp();
    for (const auto &b : c.browsers)
      addProgram(b);
    world().setEnv("PATH", "/usr/local/bin:/usr/bin:/snap/bin");
    world().links = c.links;
    start();
    serviceUp();
    for (const auto &[k, v] : c.env)
      v ? world().setEnv(k, *v) : world().unsetEnv(k);
    openPage();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    EXPECT_EQ(world().children[0].spawn.program, c.program) << c.name;
    EXPECT_EQ(world().children[0].spawn.args, c.args) << c.name;
  }
}

// With no app-mode browser and no working xdg-open the user gets the address to open by hand.
TEST_F(LinuxFlows, NothingToOpenThePageWithShowsTheAddress) {
  const std::string url = "http://127.0.0.1:51234/";
  const std::string box = "Veltro 找不到可以打开页面的浏览器，请在浏览器中打开：\n" + url;
  struct Case {
    const char *name;
    bool xdgOpen;
    int exitCode;
    bool told;
  };
  const std::vector<Case> cases = {
      {"xdg-open hands the address on", true, 0, false},
      {"xdg-open finds no handler", true, 3, true},
      {"no xdg-open either", false, 0, true},
  };
  for (const auto &c : cases) {
    for (const bool secondStart : {false, true}) {
      SetUp();
      if (!c.xdgOpen)
        world().executables = {kPathNode};
      world().exitCodes["/usr/bin/xdg-open"] = c.exitCode;
      serviceUp();
      if (secondStart) {
        world().mutexExists = true;
        EXPECT_EQ(runMain(), 0);
      } else {
        start();
        openPage();
        world().runTasks(); // the task that waits for xdg-open
      }
      std::vector<std::string> boxes;
      for (const auto &b : world().boxes)
        boxes.push_back(b.text);
      EXPECT_EQ(boxes, c.told ? std::vector<std::string>{box} : std::vector<std::string>{})
          << c.name << (secondStart ? " (second start)" : "");
    }
  }
}

TEST_F(LinuxFlows, ProgramsOnlyFromAbsolutePathEntries) {
  addProgram("bin/chromium");
  world().executables.push_back("bin/xdg-open");
  world().setEnv("PATH", "bin:.:");
  start();
  serviceUp();
  openPage();
  EXPECT_TRUE(world().children.empty());
}

TEST_F(LinuxFlows, OnlyWebAddressesAreOpened) {
  for (const char *url :
       {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "http:/x", "127.0.0.1:5173/"}) {
    SetUp();
    addProgram("/usr/bin/chromium");
    start();
    world().files[kState] = std::string(R"({"pid":1,"port":5,"url":")") + url + "\"}";
    openPage();
    EXPECT_TRUE(world().children.empty()) << url;
    ASSERT_EQ(world().boxes.size(), 1u) << url;
    EXPECT_EQ(world().boxes[0].text, std::string("Veltro 后台服务给出的页面地址无法打开：\n") + url);
  }
}

// Without a status area the service runs and the page opens all the same; the icon is tried every
// second, and only when none has shown it within a minute is the user told, once, in a notification
// that blocks nothing; at logon (--autostart) not at all. No box either way.
TEST_F(LinuxFlows, AStatusAreaThatComesLateOrNever) {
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
    addProgram("/usr/bin/chromium");
    const auto begin = world().now;
    world().taskbarFrom = c.shownFrom ? begin + *c.shownFrom : fake::Clock::time_point::max();
    world().duringSleep = [this] { serviceUp(); }; // the service comes up a while after it is started
    start(c.args);
    EXPECT_EQ(runTray(launcher()), 0);
    EXPECT_EQ(world().boxes.size(), 0u) << c.name;
    ASSERT_EQ(world().notifications.size(), c.told ? 1u : 0u) << c.name;
    if (c.told) {
      EXPECT_EQ(world().notifications[0].text, noTrayNotice(brandCfg{})) << c.name;
      EXPECT_EQ(world().notifications[0].caption, "Veltro") << c.name;
      EXPECT_EQ(world().notifications[0].at, begin + 60s) << c.name;
    }
    EXPECT_EQ(world().iconAttempts.back() - begin, c.shownFrom.value_or(60s)) << c.name;
    const auto services = world().spawnsOf(kPathNode);
    ASSERT_EQ(services.size(), 1u) << c.name << ": the service starts all the same";
    EXPECT_EQ(services[0]->startedAt, begin) << c.name << ": without waiting for the icon";
    EXPECT_EQ(world().spawnsOf("/usr/bin/chromium").size(), c.args.empty() ? 1u : 0u)
        << c.name << ": and its page opens";
  }
  EXPECT_EQ(noTrayNotice(brandCfg{}),
            "找不到系统托盘，Veltro 的图标无法显示。服务仍在后台运行；在应用程序菜单中右键点击 "
            "Veltro，即可选择打开、状态或退出。");
}

} // namespace
