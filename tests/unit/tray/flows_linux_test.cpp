// The launcher's flows with Linux conventions over the fake operating system: paths and the data
// home, the lock's name, the runtime, Quit through process groups, the browser and its profile, and
// a session without a status area.
#include "fake_os.h"
#include "launcher.h"

#include <gtest/gtest.h>

using namespace veltro;
using fake::world;
using namespace std::chrono_literals;

namespace {

const std::string kRes = "/opt/veltro/resources";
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
  void start(const std::vector<std::string> &extraArgs = {}) { fake::start(extraArgs); }
  // A service that writes its state file and answers on its port.
  void serviceUp(std::int64_t pid = 4242, std::int64_t port = 51234) { fake::serviceUp(kState, pid, port); }
  void addProgram(const std::string &path) {
    world().executables.push_back(path);
    world().files[path] = "";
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
    EXPECT_EQ(resourcesDir, kRes) << c.name;
    EXPECT_EQ(statePath, c.state) << c.name;
    EXPECT_EQ(logPath, c.log) << c.name;
  }
}

TEST_F(LinuxFlows, TheLockIsNamedAfterTheBrandMutex) {
  world().files[kRes + "/brand.json"] = R"({"winMutex":"AcmeTray"})";
  world().mutexExists = true;
  world().argv.push_back("--AUTOSTART");
  EXPECT_EQ(veltroMain(), 0);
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
    startBackend();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    const auto &s = world().children[0].spawn;
    EXPECT_EQ(s.program, c.expect) << c.name;
    EXPECT_EQ(s.args, std::vector<std::string>{kRes + "/veltro-run.mjs"}) << c.name;
    ASSERT_TRUE(s.env) << c.name;
    EXPECT_EQ(s.env->back(), "VELTRO_APP=/opt/veltro/Veltro") << c.name;
    EXPECT_NE(std::find(s.env->begin(), s.env->end(), "veltro_app=kept"), s.env->end()) << c.name;
  }
}

TEST_F(LinuxFlows, NoRuntimeAnywhereShowsTheFailureAndEndsWithCodeOne) {
  world().executables.clear();
  world().spawnError = "No such file or directory";
  start();
  EXPECT_THROW(
      {
        try {
          startBackend();
        } catch (const fake::Exited &e) {
          EXPECT_EQ(e.code, 1);
          throw;
        }
      },
      fake::Exited);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "无法启动 Veltro 后台服务：No such file or directory");
}

TEST_F(LinuxFlows, QuitEndsTheGroupsThenRemovesTheStateFile) {
  start();
  startBackend();
  const std::int64_t child = world().children[0].pid;
  serviceUp(child); // the service wrote its own id: one group to end
  const auto t0 = world().now;
  world().clicks = {{t0, 3}};
  handleMenu({0, 1, 3});
  ASSERT_EQ(world().signals.size(), 1u);
  EXPECT_EQ(world().signals[0].pid, child);
  EXPECT_FALSE(world().signals[0].force);
  EXPECT_FALSE(world().files.count(kState));
  EXPECT_EQ(world().trayQuits, 1);
  EXPECT_TRUE(world().spawnsOf("taskkill").empty());
  world().runTasks();
  EXPECT_EQ(world().children.size(), 1u) << "no restart after Quit";
}

TEST_F(LinuxFlows, AGroupThatIgnoresTheEndRequestIsKilledAfterThreeSeconds) {
  start();
  startBackend();
  const std::int64_t child = world().children[0].pid;
  world().files[kState] = R"({"pid":77,"port":5,"url":"u"})";
  world().images[77] = kPathNode; // an earlier launcher's service, started from PATH
  world().ignoresTerm = {77};
  const auto t0 = world().now;
  world().clicks = {{t0, 3}};
  handleMenu({0, 1, 3});
  ASSERT_EQ(world().signals.size(), 3u);
  EXPECT_EQ(world().signals[0].pid, 77);
  EXPECT_EQ(world().signals[1].pid, child);
  EXPECT_FALSE(world().signals[0].force || world().signals[1].force);
  EXPECT_EQ(world().signals[2].pid, 77);
  EXPECT_TRUE(world().signals[2].force);
  EXPECT_GE(world().signals[2].at - t0, 3s);
  EXPECT_LT(world().signals[2].at - t0, 3s + 200ms);
  EXPECT_FALSE(world().files.count(kState));
  EXPECT_GE(world().removedAt.back(), world().signals[2].at) << "the state file goes after the kill";
}

TEST_F(LinuxFlows, QuitEndsTheStateFilesIdOnlyWhenItIsTheService) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {kPathNode, true},
      {kBundledNode, true},
      {"/usr/bin/python3", false},
      {"/other/resources/node/node", false},
  };
  for (const auto &[image, ended] : cases) {
    SetUp();
    start();
    world().files[kState] = R"({"pid":77,"port":5,"url":"u"})";
    world().images[77] = image;
    world().clicks = {{world().now, 3}};
    handleMenu({0, 1, 3});
    const bool signalled = std::any_of(world().signals.begin(), world().signals.end(),
                                       [](const auto &s) { return s.pid == 77; });
    EXPECT_EQ(signalled, ended) << image;
    EXPECT_FALSE(world().files.count(kState)) << image;
  }
}

TEST_F(LinuxFlows, TheBrowserOrderAndTheProfile) {
  struct Case {
    const char *name;
    std::vector<std::string> browsers;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string program;
    std::vector<std::string> args;
  };
  const std::string url = "http://127.0.0.1:51234/";
  const std::string profile = "--user-data-dir=/home/me/.local/share/Veltro/BrowserProfile";
  const std::vector<Case> cases = {
      {"Edge first",
       {"/usr/bin/chromium", "/usr/bin/microsoft-edge-stable", "/usr/bin/google-chrome"},
       {},
       "/usr/bin/microsoft-edge-stable",
       {"--app=" + url, profile, "--no-first-run"}},
      {"then Chromium",
       {"/usr/bin/google-chrome", "/usr/bin/chromium-browser"},
       {},
       "/usr/bin/chromium-browser",
       {"--app=" + url, profile, "--no-first-run"}},
      {"then Chrome",
       {"/usr/bin/google-chrome-stable"},
       {},
       "/usr/bin/google-chrome-stable",
       {"--app=" + url, profile, "--no-first-run"}},
      {"XDG_DATA_HOME when absolute",
       {"/usr/bin/chromium"},
       {{"XDG_DATA_HOME", "/data"}},
       "/usr/bin/chromium",
       {"--app=" + url, "--user-data-dir=/data/Veltro/BrowserProfile", "--no-first-run"}},
      {"a relative XDG_DATA_HOME is not used",
       {"/usr/bin/chromium"},
       {{"XDG_DATA_HOME", "data"}},
       "/usr/bin/chromium",
       {"--app=" + url, profile, "--no-first-run"}},
      {"no absolute profile folder: xdg-open",
       {"/usr/bin/chromium"},
       {{"HOME", "home"}},
       "/usr/bin/xdg-open",
       {url}},
      {"no browser: xdg-open", {}, {}, "/usr/bin/xdg-open", {url}},
  };
  for (const auto &c : cases) {
    SetUp();
    for (const auto &b : c.browsers)
      addProgram(b);
    start();
    serviceUp();
    for (const auto &[k, v] : c.env)
      v ? world().setEnv(k, *v) : world().unsetEnv(k);
    openUI();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    EXPECT_EQ(world().children[0].spawn.program, c.program) << c.name;
    EXPECT_EQ(world().children[0].spawn.args, c.args) << c.name;
  }
}

TEST_F(LinuxFlows, ProgramsOnlyFromAbsolutePathEntries) {
  addProgram("bin/chromium");
  world().executables.push_back("bin/xdg-open");
  world().setEnv("PATH", "bin:.:");
  start();
  serviceUp();
  openUI();
  EXPECT_TRUE(world().children.empty());
}

TEST_F(LinuxFlows, OnlyWebAddressesAreOpened) {
  addProgram("/usr/bin/chromium");
  for (const char *url : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "http:/x"}) {
    SetUp();
    addProgram("/usr/bin/chromium");
    start();
    world().files[kState] = std::string(R"({"pid":1,"port":5,"url":")") + url + "\"}";
    openUI();
    EXPECT_TRUE(world().children.empty()) << url;
    ASSERT_EQ(world().boxes.size(), 1u) << url;
    EXPECT_EQ(world().boxes[0].text, "Veltro 还在启动中，请稍候再点「打开」。");
  }
}

TEST_F(LinuxFlows, WithoutAStatusAreaTheServiceRunsAndTheUserIsToldOnce) {
  for (const bool seen : {false, true}) {
    SetUp();
    world().traySeen = seen;
    addProgram("/usr/bin/chromium");
    // The service comes up a while after it is started.
    world().duringSleep = [this] { serviceUp(); };
    EXPECT_EQ(veltroMain(), 0);
    const auto notices = std::count_if(world().boxes.begin(), world().boxes.end(),
                                       [](const fake::Box &b) { return b.text == noTrayNotice(); });
    EXPECT_EQ(notices, seen ? 0 : 1) << seen;
    EXPECT_EQ(world().boxes.size(), seen ? 0u : 1u) << seen;
    EXPECT_EQ(world().spawnsOf(kPathNode).size(), 1u) << "the service starts all the same";
    EXPECT_EQ(world().spawnsOf("/usr/bin/chromium").size(), 1u) << "and its page opens";
  }
  EXPECT_EQ(noTrayNotice(),
            "找不到系统托盘，Veltro 的图标暂时无法显示。服务仍在后台运行；再次启动 Veltro 即可打开页面。");
}

} // namespace
