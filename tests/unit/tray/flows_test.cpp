// The launcher's flows with the Windows conventions over the fake operating system: start-up,
// second instance, opening the page, the supervisor's restart budget, the readiness watch and the
// menu.
#include "fake_os.h"
#include "launcher.h"
#include "page.h"
#include "tray_icon.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

using namespace veltro;
using fake::launcher;
using fake::world;
using namespace std::chrono_literals;
using Clock = veltro::os::Clock;

namespace {

// Each path joins the user's home, the default data folder, the launcher's own folder and the file
// name; the "defaults" case expects these when neither KORVI_HOME nor brand.json says otherwise.
const std::string kState = "C:\\Users\\me\\.veltro-client\\veltro-launcher\\state.json";
const std::string kLog = "C:\\Users\\me\\.veltro-client\\veltro-launcher\\veltro.log";
// SetUp creates this runtime, so by default startBackend finds it; RuntimeChoice shows it is also
// the runtime taken when the brand's helper is absent.
const std::string kNode = "C:\\Apps\\Veltro\\resources\\node\\node.exe";
const std::string kScript = "C:\\Apps\\Veltro\\resources\\veltro-run.mjs";
// kEdge86 is found through ProgramFiles(x86), and kEdge through ProgramFiles set to C:\PF; tests
// that expect Edge set the variable and create the file.
const std::string kEdge86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
// taskkill and rundll32 are reached only through PATH: with PATH cleared or pointing elsewhere,
// neither is spawned (FindEdgeOrder, RundllOnlyThroughPath).
const std::string kTaskkill = "C:\\Windows\\system32\\taskkill.exe";
const std::string kRundll = "C:\\Windows\\system32\\rundll32.exe";
const std::string kEdge = "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe";

class Flows : public ::testing::Test {
protected:
  // Table-driven tests call SetUp again for each case, so no environment, file, child or box from
  // an earlier case carries over.
  void SetUp() override {
    fake::reset();
    // The runtime must exist as a file before start(), or startBackend fails with the exit path in
    // FailedStartShowsTheErrorAndEndsWithCodeOne.
    world().files[kNode] = "";
  }
  // fake::start builds the launcher that launcher() returns afterwards; the helpers below read
  // that launcher, so they need start() or runMain() to have run first.
  Launcher &start(const std::vector<std::string> &extraArgs = {}) { return fake::start(extraArgs); }
  // A service of this install that writes its state file and answers on its port.
  void serviceUp(std::int64_t pid = 4242, std::int64_t port = 51234) { fake::serviceUp(kState, pid, port); }
  // Read before an operation so later time points (restarts, kills, probes) can be compared
  // against it as the clock advances.
  Clock::time_point t0() { return world().now; }
  // The launcher's operations, on the launcher start() made.
  const StartupValues &startup() { return launcher().startup; }
  void openPage() { openUI(launcher().conventions, launcher().startup); }
  StateRecord state() { return readState(launcher().startup); }
  Supervisor &supervisor() { return launcher().supervisor; }
  // Passes the item indices the menu task handles; in menuLabels these are "open", "status" and
  // "quit", with 2 the separator.
  void menuTask() { handleMenu(launcher(), {0, 1, 3}); }
  // Goes through the whole entry point, including the single-instance mutex, the own-path check
  // and the tray, unlike start().
  int runMain() { return veltroMain(*world().conventions); }
  // The menu the tray installed is read when present; otherwise the launcher's own menu, as after
  // onReady with no tray window.
  std::vector<std::string> menuLabels() {
    std::vector<std::string> out;
    for (const auto &item : world().menu ? world().menu->items() : launcher().menu.items())
      out.push_back(item.separator ? "-" : item.label);
    return out;
  }
};

// ---- Start-up values ----------------------------------------------------------------------------

TEST_F(Flows, StartupPathsFollowTheDataHomeRule) {
  struct Case {
    const char *name;
    std::optional<std::string> korviHome;
    std::optional<std::string> brandJson;
    std::string state, log;
  };
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, kState, kLog},
      {"KORVI_HOME wins over the brand", "D:\\data", R"({"dataDirName":"other"})",
       "D:\\data\\veltro-launcher\\state.json", "D:\\data\\veltro-launcher\\veltro.log"},
      {"empty KORVI_HOME is unset", "", std::nullopt, kState, kLog},
      {"brand data folder and log name", std::nullopt, R"({"dataDirName":".acme","logFileName":"acme.log"})",
       "C:\\Users\\me\\.acme\\veltro-launcher\\state.json",
       "C:\\Users\\me\\.acme\\veltro-launcher\\acme.log"},
      {"malformed brand keeps defaults", std::nullopt, R"({"dataDirName":".acme","winMutex":1})", kState,
       kLog},
  };
  // The brand file sits beside the runtime under resources; "malformed brand keeps defaults" shows
  // that one wrongly typed key (winMutex as a number) drops the data folder too.
  for (const auto &c : cases) {
    SetUp();
    if (c.korviHome)
      world().setEnv("KORVI_HOME", *c.korviHome);
    if (c.brandJson)
      world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = *c.brandJson;
    start();
    EXPECT_EQ(startup().resourcesDir, "C:\\Apps\\Veltro\\resources") << c.name;
    EXPECT_EQ(startup().statePath, c.state) << c.name;
    EXPECT_EQ(startup().logPath, c.log) << c.name;
  }
}

// Without its own absolute path the launcher would take its runtime and brand.json from the working
// directory (System32 at logon, a Downloads folder): it starts nothing and says so.
TEST_F(Flows, WithoutAnAbsoluteOwnPathNothingStarts) {
  // None of these is absolute: empty, a bare name, a relative path, and a drive-relative
  // "C:Veltro.exe" that still depends on that drive's current folder.
  for (const std::string exe : {"", "Veltro.exe", "Apps\\Veltro\\Veltro.exe", "C:Veltro.exe"}) {
    SetUp();
    world().exe = exe;
    // Runtime, brand, Edge and an answering service are placed where a path resolved against the
    // working directory would find them, so any use of them would show in children or boxes.
    world().files["resources\\node\\node.exe"] = "";
    world().files["resources\\brand.json"] = R"({"productName":"Planted"})";
    world().setEnv("ProgramFiles", "C:\\PF");
    world().files["C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"] = "";
    serviceUp();
    // The check must come before the mutex is taken: both the first and the second instance end
    // with code 1 and leave mutexNames empty.
    for (const bool second : {false, true}) {
      world().mutexExists = second;
      world().boxes.clear();
      EXPECT_EQ(runMain(), 1) << exe;
      ASSERT_EQ(world().boxes.size(), 1u) << exe;
      EXPECT_EQ(world().boxes[0].text, "无法启动 Veltro 后台服务：无法确定本程序所在的位置。") << exe;
      EXPECT_TRUE(world().children.empty()) << exe;
      EXPECT_FALSE(world().trayRunning) << exe;
      EXPECT_TRUE(world().mutexNames.empty()) << exe;
    }
  }
}

TEST_F(Flows, FirstInstanceRunsTheTrayWithTheBrandMutex) {
  // The brand's winMutex is created in the session-local namespace, so it becomes
  // "Local\AcmeTray".
  world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = R"({"winMutex":"AcmeTray"})";
  serviceUp();
  EXPECT_EQ(runMain(), 0);
  EXPECT_EQ(world().mutexNames, std::vector<std::string>{"Local\\AcmeTray"});
  EXPECT_TRUE(world().trayRunning);
}

// ---- Second instance and opening the page -------------------------------------------------------

TEST_F(Flows, SecondInstanceOpensThePageInEdgeWithItsOwnProfile) {
  world().mutexExists = true;
  world().setEnv("ProgramFiles(x86)", "C:\\Program Files (x86)");
  world().files[kEdge86] = "";
  // The address holds a space and quotes; the expected arguments carry it unchanged after
  // "--app=", so any quoting for the command line is left to the spawn layer.
  world().files[kState] = R"({"pid":1,"port":2,"url":"http://127.0.0.1:2/a b?\"q\""})";
  EXPECT_EQ(runMain(), 0);
  EXPECT_FALSE(world().trayRunning);
  const fake::Child *edge = world().lastSpawnOf(kEdge86);
  ASSERT_NE(edge, nullptr);
  const std::vector<std::string> args = {"--app=http://127.0.0.1:2/a b?\"q\"",
                                         "--user-data-dir=C:\\Users\\me\\AppData\\Local\\Veltro\\EdgeProfile",
                                         "--no-first-run"};
  EXPECT_EQ(edge->spawn.args, args);
  // The browser is shown, and without an env list it inherits the launcher's environment, unlike
  // the hidden runtime in StartBackendRunsTheRuntimeHiddenWithVeltroApp.
  EXPECT_FALSE(edge->spawn.noWindow);
  EXPECT_FALSE(edge->spawn.env.has_value());
  EXPECT_TRUE(world().boxes.empty());
}

TEST_F(Flows, SecondInstanceWithoutAddressAsksTheUserToWait) {
  world().mutexExists = true;
  // A pid and port without a url are not enough: the second instance asks the user to wait and
  // spawns nothing.
  world().files[kState] = R"({"pid":1,"port":2})";
  EXPECT_EQ(runMain(), 0);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "Veltro 还在启动中，请稍候再点「打开」。");
  EXPECT_EQ(world().boxes[0].caption, "Veltro");
  EXPECT_TRUE(world().children.empty());
}

TEST_F(Flows, SecondInstanceWithAutostartEndsAtOnce) {
  world().mutexExists = true;
  serviceUp();
  // Spelled "--AutoStart" here and "--autostart" in ReadinessWatch; both take the autostart path,
  // where a second instance neither probes nor opens a page.
  world().argv.push_back("--AutoStart");
  EXPECT_EQ(runMain(), 0);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_TRUE(world().children.empty());
  EXPECT_EQ(world().probes, 0);
}

TEST_F(Flows, BrandNameChangesBoxesAndProfile) {
  world().mutexExists = true;
  world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = R"({"productName":"Acme 计时"})";
  EXPECT_EQ(runMain(), 0);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "Acme 计时 还在启动中，请稍候再点「打开」。");
  EXPECT_EQ(world().boxes[0].caption, "Acme 计时");

  // The second half reuses the same world: the state file now has an address and ProgramFiles
  // leads to Edge, so start() and openPage() show the brand name in the profile folder.
  world().files[kState] = R"({"url":"http://x/"})";
  world().setEnv("ProgramFiles", "C:\\Program Files");
  world().files["C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"] = "";
  start();
  openPage();
  ASSERT_EQ(world().children.size(), 1u);
  EXPECT_EQ(world().children[0].spawn.args[1],
            "--user-data-dir=C:\\Users\\me\\AppData\\Local\\Acme 计时\\EdgeProfile");
}

TEST_F(Flows, FindEdgeOrder) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> installed;
    std::string expect;
  };
  const std::string x86 = "C:\\PF86", pf = "C:\\PF", local = "C:\\L";
  auto edgeIn = [](const std::string &base) { return base + "\\Microsoft\\Edge\\Application\\msedge.exe"; };
  // Edge is sought under ProgramFiles(x86), then ProgramFiles, then LOCALAPPDATA; an unset or
  // relative variable is skipped rather than resolved against the working directory.
  const std::vector<Case> cases = {
      {"x86 before plain",
       {{"ProgramFiles(x86)", x86}, {"ProgramFiles", pf}},
       {edgeIn(x86), edgeIn(pf)},
       edgeIn(x86)},
      {"plain when x86 lacks it",
       {{"ProgramFiles(x86)", x86}, {"ProgramFiles", pf}},
       {edgeIn(pf)},
       edgeIn(pf)},
      {"per-user install", {{"ProgramFiles", pf}, {"LOCALAPPDATA", local}}, {edgeIn(local)}, edgeIn(local)},
      {"none", {{"ProgramFiles", pf}}, {}, ""},
      {"unset variable is not the current directory", {}, {"Microsoft\\Edge\\Application\\msedge.exe"}, ""},
      {"relative variable is not the current directory",
       {{"ProgramFiles(x86)", "PF86"}},
       {"PF86\\Microsoft\\Edge\\Application\\msedge.exe"},
       ""},
  };
  for (const auto &c : cases) {
    SetUp();
    // Clearing the environment also removes PATH and LOCALAPPDATA, so only the variables of the
    // case can lead to Edge.
    world().env.clear();
    for (const auto &[k, v] : c.env)
      world().setEnv(k, v);
    for (const auto &f : c.installed)
      world().files[f] = "";
    start();
    // Without PATH there is no rundll32 either: only Edge can open the page.
    const PageCommand command = world().conventions->pageCommand(startup(), "http://127.0.0.1:9/");
    // A command with no spawn means nothing can open the page; it is compared as "" against the
    // cases where no Edge may be found.
    EXPECT_EQ(command.spawn ? command.spawn->program : "", c.expect) << c.name;
  }
}

TEST_F(Flows, WithoutEdgeTheAddressGoesToTheDefaultHandler) {
  start();
  world().files[kState] = R"({"url":"http://127.0.0.1:9/"})";
  openPage();
  const fake::Child *r = world().lastSpawnOf(kRundll);
  ASSERT_NE(r, nullptr);
  // Without Edge the address goes to rundll32 with url.dll,FileProtocolHandler and is opened by
  // the default handler for the scheme.
  EXPECT_EQ(r->spawn.args, (std::vector<std::string>{"url.dll,FileProtocolHandler", "http://127.0.0.1:9/"}));
  // A page address opens even while the service does not answer yet: no probe is made.
  EXPECT_EQ(world().probes, 0);
  // A second open spawns again: nothing remembers that the page was opened before.
  openPage();
  EXPECT_EQ(world().spawnsOf(kRundll).size(), 2u);
}

// Only a web address is handed on; any other tells the user that the service gave an address that
// cannot be opened (not that it is still starting, which it would say for ever).
TEST_F(Flows, OnlyWebAddressesAreOpened) {
  // The scheme is matched without regard to case ("HTTPS" passes), and it must be http or https
  // followed by "//": "http:/x" and a bare host:port are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:9/", true},
      {"HTTPS://example.com/x", true},
      {"127.0.0.1:5173/", false},
      {"C:\\Windows\\notepad.exe", false},
      {"file:///C:/x", false},
      {"\\\\host\\share", false},
      {"javascript:alert(1)", false},
      {"calc", false},
      {"http:/x", false},
  };
  for (const bool withEdge : {true, false}) {
    for (const auto &[url, opened] : cases) {
      SetUp();
      if (withEdge) {
        world().setEnv("ProgramFiles(x86)", "C:\\Program Files (x86)");
        world().files[kEdge86] = "";
      }
      start();
      // Only backslashes need escaping for these cases, so doubling them is enough to make each
      // address valid JSON.
      std::string quoted; // the address as a JSON string
      for (const char ch : url)
        quoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      world().files[kState] = "{\"url\":\"" + quoted + "\"}";
      // Confirms the state reader returns the address unchanged, so a refusal below comes from the
      // address check, not from parsing.
      ASSERT_EQ(state().URL, url);
      openPage();
      EXPECT_EQ(world().children.size(), opened ? 1u : 0u) << url << (withEdge ? " (Edge)" : " (rundll32)");
      if (!opened) {
        ASSERT_EQ(world().boxes.size(), 1u) << url;
        // The refusal shows the rejected address after a line break, and no child is spawned, with
        // or without Edge.
        EXPECT_EQ(world().boxes[0].text, "Veltro 后台服务给出的页面地址无法打开：\n" + url);
      }
    }
  }
}

TEST_F(Flows, TheProfileFolderIsAlwaysAbsolute) {
  struct Case {
    const char *name;
    std::optional<std::string> localAppData;
    std::string knownFolder;
    std::string profile; // "" : no profile can be made, the default handler gets the address
  };
  // LOCALAPPDATA is used only when absolute; empty, relative or drive-relative values fall back to
  // the known-folder lookup in knownLocalAppData, and when that is empty too no profile exists.
  const std::vector<Case> cases = {
      {"from LOCALAPPDATA", "D:\\Local", "C:\\Known", "D:\\Local\\Veltro\\EdgeProfile"},
      {"unset", std::nullopt, "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"empty", "", "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"relative", "Local", "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"drive-relative", "D:Local", "C:\\Known", "C:\\Known\\Veltro\\EdgeProfile"},
      {"no folder known either", std::nullopt, "", ""},
  };
  for (const auto &c : cases) {
    SetUp();
    world().unsetEnv("LOCALAPPDATA");
    if (c.localAppData)
      world().setEnv("LOCALAPPDATA", *c.localAppData);
    world().knownLocalAppData = c.knownFolder;
    world().setEnv("ProgramFiles(x86)", "C:\\Program Files (x86)");
    world().files[kEdge86] = "";
    start();
    world().files[kState] = R"({"url":"http://127.0.0.1:9/"})";
    openPage();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    const auto &spawned = world().children[0].spawn;
    // Without a profile folder Edge is passed over even though installed, and the address goes to
    // rundll32.
    if (c.profile.empty()) {
      EXPECT_EQ(spawned.program, kRundll) << c.name;
    } else {
      EXPECT_EQ(spawned.program, kEdge86) << c.name;
      EXPECT_EQ(spawned.args[1], "--user-data-dir=" + c.profile) << c.name;
    }
  }
}

TEST_F(Flows, RundllOnlyThroughPath) {
  start();
  world().files[kState] = R"({"url":"http://127.0.0.1:9/"})";
  world().setEnv("PATH", "C:\\empty");
  // A rundll32.exe reachable only from the working directory is ignored, and with none on PATH the
  // page is not opened; no box is shown either.
  world().files["rundll32.exe"] = ""; // in the current directory: never used
  openPage();
  EXPECT_TRUE(world().children.empty());
  EXPECT_TRUE(world().boxes.empty());
}

// ---- Supervisor -----------------------------------------------------------------------------------

TEST_F(Flows, StartBackendRunsTheRuntimeHiddenWithVeltroApp) {
  // An inherited VELTRO_APP is replaced, not kept: exactly one entry remains, appended last,
  // naming the launcher's own executable, while other variables such as ZED are passed on.
  world().setEnv("VELTRO_APP", "C:\\elsewhere.exe");
  world().setEnv("ZED", "z");
  start();
  supervisor().startBackend();
  ASSERT_EQ(world().children.size(), 1u);
  const auto &s = world().children[0].spawn;
  EXPECT_EQ(s.program, kNode);
  EXPECT_EQ(s.args, std::vector<std::string>{kScript});
  EXPECT_TRUE(s.noWindow);
  ASSERT_TRUE(s.env.has_value());
  EXPECT_EQ(s.env->back(), "VELTRO_APP=C:\\Apps\\Veltro\\Veltro.exe");
  EXPECT_EQ(std::count_if(s.env->begin(), s.env->end(), [](auto &e) { return e.starts_with("VELTRO_APP="); }),
            1);
  EXPECT_NE(std::find(s.env->begin(), s.env->end(), "ZED=z"), s.env->end());
  // After a start the supervisor holds the command that runs the child; RestartBudget shows it is
  // dropped after giving up.
  EXPECT_TRUE(supervisor().hasCommand());
}

TEST_F(Flows, RuntimeChoice) {
  const std::string helper = "C:\\Apps\\Veltro\\resources\\node\\bun.exe";
  world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = R"({"helperName":"bun"})";
  start();
  // The runtime is chosen at each start: the brand's helper bun.exe in the node folder when it
  // exists, else node.exe, so creating the helper between starts switches the second start to it.
  supervisor().startBackend(); // bun.exe missing: node.exe
  world().files[helper] = "";
  supervisor().startBackend();
  ASSERT_EQ(world().children.size(), 2u);
  EXPECT_EQ(world().children[0].spawn.program, kNode);
  EXPECT_EQ(world().children[1].spawn.program, helper);
}

TEST_F(Flows, FailedStartShowsTheErrorAndEndsWithCodeOne) {
  world().files.erase(kNode);
  // The spawn error text from the operating system is appended to the failure box after the fixed
  // prefix.
  world().spawnError = "系统找不到指定的文件。";
  start();
  try {
    supervisor().startBackend();
    FAIL() << "the launcher should have ended";
  } catch (const fake::Exited &e) {
    EXPECT_EQ(e.code, 1);
  }
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "无法启动 Veltro 后台服务：系统找不到指定的文件。");
  // iconRemovedAfterBoxes of 0 records that the icon was removed while no box had yet been shown;
  // tasks empty means no waiter was scheduled for a child that never started.
  EXPECT_EQ(world().iconRemovedAfterBoxes, std::optional<std::size_t>(0)) << "the icon goes before the box";
  EXPECT_TRUE(world().tasks.empty());
}

TEST_F(Flows, RestartBudget) {
  struct Case {
    const char *name;
    std::vector<Clock::duration> lifetimes; // of successive children; the last one lives on
    size_t starts;
  };
  // Four exits within 60 s of the first make the supervisor give up. For example, 1, 15, 15, 24 s
  // with 2 s pauses give exits at 1, 18, 35 and 61 s, 60 s apart, so it stops at 4 starts; with 25
  // s the fourth exit falls at 62 s and a new window begins.
  const std::vector<Case> cases = {
      {"four quick exits: three restarts, then none", {1s, 1s, 1s, 1s, 1s}, 4},
      {"long-lived service restarts without limit", {61s, 61s, 61s, 61s, 61s, 61s, 61s, 61s}, 9},
      {"a fourth exit at exactly 60 s is still in the window", {1s, 15s, 15s, 24s}, 4},
      {"a fourth exit past 60 s opens a new window", {1s, 15s, 15s, 25s, 1s, 1s, 1s}, 7},
      {"a clean exit counts too", {0s, 0s, 0s, 0s}, 4},
  };
  for (const auto &c : cases) {
    SetUp();
    start();
    // serviceLifetimes is consumed one entry per child; a child with no entry left keeps running,
    // which is why "long-lived" has 8 lifetimes and 9 starts.
    world().serviceLifetimes.assign(c.lifetimes.begin(), c.lifetimes.end());
    supervisor().startBackend();
    world().runTasks();
    const auto starts = world().spawnsOf(kNode);
    EXPECT_EQ(starts.size(), c.starts) << c.name;
    for (size_t k = 1; k < starts.size(); ++k) {
      const auto &prev = *starts[k - 1];
      // Each restart comes 2 s after the previous child's exit: it starts at previous start +
      // lifetime + 2 s, e.g. 3 s for a child started at 0 that lived 1 s.
      EXPECT_EQ(starts[k]->startedAt, prev.startedAt + *prev.lifetime + 2s) << c.name << " restart " << k;
    }
    // After giving up no command is left; while a child runs it is the current one.
    EXPECT_EQ(supervisor().hasCommand(), starts.size() == c.lifetimes.size() + 1) << c.name;
  }
}

// What may happen while a waiter pauses before its restart: the child exits at 1 s, and its restart
// is due at 3 s. Status asked in the pause says "未运行" (no child between the exit and the restart).
TEST_F(Flows, TheRestartPause) {
  struct Case {
    const char *name;
    std::function<void()> during; // what happens in the pause
    size_t starts;
    std::optional<int> exitCode; // the launcher ends with
    std::vector<std::string> boxes;
    bool quit;
  };
  // The file-not-found text is the operating system's message, appended to the same prefix as in
  // FailedStartShowsTheErrorAndEndsWithCodeOne.
  const std::string noRuntime = "无法启动 Veltro 后台服务：The system cannot find the file specified.";
  const std::vector<Case> cases = {
      {"nothing: the restart comes 2 s after the exit", nullptr, 2, std::nullopt, {}, false},
      {"Quit: nothing more starts",
       [this] {
         // A click on item 3, the quit item, at the current time, so the menu task handles it
         // during the pause.
         world().clicks = {{world().now, 3}};
         menuTask();
       },
       1,
       std::nullopt,
       {},
       true},
      {"the runtime gone meanwhile: the failure box, without the icon, and exit code 1",
       [] { world().files.erase(kNode); },
       1,
       1,
       {noRuntime},
       false},
  };
  for (const auto &c : cases) {
    SetUp();
    start();
    // Setting the icon first lets the failing case check that the icon is removed before its box.
    ASSERT_TRUE(os::traySetIcon(trayIcon));
    world().serviceLifetimes = {1s};
    world().files[kState] = R"({"pid":5,"port":6,"url":"http://127.0.0.1:6/"})";
    const auto begin = t0();
    supervisor().startBackend();
    EXPECT_EQ(statusText(launcher()), "启动中…") << c.name;
    std::string statusInPause;
    // duringSleep runs while the waiter sleeps its 2 s before the restart: it records the status
    // then, and runs the case's action.
    world().duringSleep = [&] {
      statusInPause = statusText(launcher());
      if (c.during)
        c.during();
    };
    std::optional<int> exitCode;
    try {
      world().runTasks();
    } catch (const fake::Exited &e) {
      exitCode = e.code;
    }
    EXPECT_EQ(statusInPause, "未运行") << c.name;
    const auto starts = world().spawnsOf(kNode);
    ASSERT_EQ(starts.size(), c.starts) << c.name;
    // The restart follows the exit at 1 s plus the 2 s pause, so it starts at begin + 3 s.
    if (c.starts == 2) {
      EXPECT_EQ(starts[1]->startedAt, begin + 3s) << c.name;
    }
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
    std::vector<std::string> boxes;
    for (const auto &box : world().boxes)
      boxes.push_back(box.text);
    EXPECT_EQ(boxes, c.boxes) << c.name;
    // Quitting during the pause stops the restart and ends the tray once; the other cases leave
    // the supervisor running or ended through exit code 1.
    EXPECT_EQ(supervisor().isQuitting(), c.quit) << c.name;
    EXPECT_EQ(world().trayQuits, c.quit ? 1 : 0) << c.name;
    if (c.exitCode) {
      EXPECT_EQ(world().iconRemovedAfterBoxes, std::optional<std::size_t>(0))
          << "the icon goes before the box";
      EXPECT_TRUE(world().icon.empty()) << c.name;
    }
  }
}

TEST_F(Flows, QuitKillsStatePidThenChildAndRemovesTheStateFile) {
  start();
  supervisor().startBackend();
  const std::int64_t child = world().children[0].pid;
  world().files[kState] = R"({"pid":77,"port":5,"url":"u"})";
  // An image equal to this install's runtime marks pid 77 as an earlier service of this install,
  // so Quit kills it first.
  world().processes[77] = fake::Process{kNode}; // an earlier service of this install
  world().clicks = {{t0(), 3}};
  menuTask();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 2u);
  // Both kills end the whole process tree (/T) by force (/F); the named service comes before the
  // launcher's own child, and the taskkill window is hidden.
  EXPECT_EQ(kills[0]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", "77"}));
  EXPECT_EQ(kills[1]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", std::to_string(child)}));
  EXPECT_TRUE(kills[0]->spawn.noWindow);
  EXPECT_FALSE(world().files.count(kState));
  EXPECT_EQ(world().trayQuits, 1);
  // The child's waiter sees the kill and quitting: no restart.
  world().runTasks();
  EXPECT_EQ(world().spawnsOf(kNode).size(), 1u);
}

TEST_F(Flows, QuitEndsTheStateFilesIdOnlyWhenItIsTheService) {
  struct Case {
    const char *name;
    std::optional<std::string> image; // of the process the state file names; none: no such process
    bool killed;
  };
  const std::vector<Case> cases = {
      {"the runtime of this install", kNode, true},
      {"the same path in other case and form", "c:\\APPS\\veltro\\Resources\\.\\node\\NODE.EXE", true},
      {"the long form of the path", "\\\\?\\C:\\Apps\\Veltro\\resources\\node\\node.exe", true},
      {"the helper runtime", "C:\\Apps\\Veltro\\resources\\node\\bun.exe", true},
      {"a reused id: an unrelated program", "C:\\Windows\\notepad.exe", false},
      {"node.exe of another install", "C:\\Other\\resources\\node\\node.exe", false},
      {"node.exe beside the runtime folder", "C:\\Apps\\Veltro\\resources\\node.exe", false},
      {"a relative image", "resources\\node\\node.exe", false},
      {"an image that cannot be read", "", false},
      {"no such process any more", std::nullopt, false},
  };
  for (const auto &c : cases) {
    SetUp();
    world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = R"({"helperName":"bun"})";
    start();
    supervisor().startBackend();
    const std::int64_t child = world().children[0].pid;
    world().files[kState] = R"({"pid":4000,"port":5,"url":"http://127.0.0.1:5/"})";
    if (c.image)
      world().processes[4000] = fake::Process{*c.image};
    supervisor().stopBackend();
    std::vector<std::string> killed;
    for (const fake::Child *k : world().spawnsOf(kTaskkill))
      killed.push_back(k->spawn.args[3]);
    std::vector<std::string> expect;
    if (c.killed)
      expect.push_back("4000");
    // The launcher's own child is killed whatever the state file names, and the state file is
    // removed in every case.
    expect.push_back(std::to_string(child)); // the launcher's own child, always
    EXPECT_EQ(killed, expect) << c.name;
    EXPECT_EQ(world().removed, std::vector<std::string>{kState}) << c.name;
  }
}

TEST_F(Flows, AnAdoptedServiceOfThisInstallIsEndedByQuit) {
  start();
  serviceUp(4242, 51234);
  // The service was not started by this launcher; onReady adopts it because its image is this
  // install's runtime and its port answers, so no child is spawned.
  world().processes[4242] = fake::Process{kNode}; // started by an earlier launcher
  onReady(launcher());
  EXPECT_TRUE(world().spawnsOf(kNode).empty());
  supervisor().stopBackend();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 1u);
  // With no child of its own, stop issues a single taskkill, for the adopted pid.
  EXPECT_EQ(kills[0]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", "4242"}));
}

TEST_F(Flows, StopWaitsForEachTaskkillBeforeRemovingTheStateFile) {
  start();
  supervisor().startBackend();
  world().files[kState] = R"({"pid":77})";
  world().processes[77] = fake::Process{kNode};
  world().taskkillTakes = 3s;
  supervisor().stopBackend();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 2u);
  // Each taskkill runs to its end before the next: with 3 s each, the second starts at +3 s and
  // the state file is removed at +6 s.
  EXPECT_EQ(kills[1]->startedAt, kills[0]->startedAt + 3s) << "the second taskkill waits for the first";
  ASSERT_EQ(world().removedAt.size(), 1u);
  EXPECT_EQ(world().removedAt[0], kills[1]->startedAt + 3s);
}

TEST_F(Flows, StopWithNothingRunningKillsNothing) {
  start();
  supervisor().stopBackend();
  EXPECT_TRUE(world().children.empty());
  // With no child and no state file nothing is spawned, yet removing the state file is still
  // attempted.
  EXPECT_EQ(world().removed, std::vector<std::string>{kState});
}

// The two pids are not merged: the state file's pid and the child's are each killed even when
// equal.
TEST_F(Flows, SamePidTwiceIsKilledTwice) { // the service wrote its own id: it is the child
  start();
  supervisor().startBackend();
  const auto pid = world().children[0].pid;
  world().files[kState] = "{\"pid\":" + std::to_string(pid) + "}";
  supervisor().stopBackend();
  EXPECT_EQ(world().spawnsOf(kTaskkill).size(), 2u);
}

// The state file is the only record of the service: Quit removes it only when the service it names
// is gone, or was never this launcher's. Where taskkill cannot be run, the launcher's own child is
// ended through its handle.
TEST_F(Flows, QuitKeepsTheStateFileOfAServiceThatWasNotEnded) {
  struct Case {
    const char *name;
    bool taskkill;        // on PATH
    bool stateNamesChild; // else an earlier service of this install
    bool unkillable;      // the service the state file names survives every kill
    bool childTerminated; // through its handle
    bool removed;
  };
  // The state file is removed only when the service it names was ended; without taskkill the
  // launcher can still end its own child through its handle but not an earlier service.
  const std::vector<Case> cases = {
      {"taskkill ends both", true, false, false, false, true},
      {"taskkill, the state file names the child", true, true, false, false, true},
      {"a service taskkill cannot end", true, false, true, false, false},
      {"no taskkill: the child is ended, the earlier service lives on", false, false, false, true, false},
      {"no taskkill: the child it names is ended", false, true, false, true, true},
  };
  for (const auto &c : cases) {
    SetUp();
    if (!c.taskkill)
      world().files.erase(kTaskkill);
    start();
    supervisor().startBackend();
    const std::int64_t child = world().children[0].pid;
    // 77 stands for an earlier service of this install when the state file does not name the
    // launcher's own child.
    const std::int64_t named = c.stateNamesChild ? child : 77;
    if (!c.stateNamesChild)
      world().processes[77] = fake::Process{kNode};
    world().processes[named].unkillable = c.unkillable;
    world().files[kState] =
        "{\"pid\":" + std::to_string(named) + ",\"port\":5,\"url\":\"http://127.0.0.1:5/\"}";
    const auto begin = t0();
    supervisor().stopBackend();
    EXPECT_EQ(world().terminated,
              c.childTerminated ? std::vector<std::int64_t>{child} : std::vector<std::int64_t>{})
        << c.name;
    // The launcher's own child ends in every case, through taskkill or through its handle.
    EXPECT_EQ(world().running(child), false) << c.name;
    EXPECT_EQ(world().files.count(kState) == 0, c.removed) << c.name;
    if (!c.removed) {
      // When the named service outlives the kills, stop waits for its end at most about 3 s before
      // going on.
      EXPECT_LE(world().now - begin, 3s + 100ms) << c.name << ": the wait for its end is bounded";
    }
  }
}

// A script of the same name found first on PATH (taskkill.bat, rundll32.cmd) would run through
// cmd.exe with the page's address as its input: only an .exe is taken.
TEST_F(Flows, ScriptsOnPathAreSkippedForTheExeAfterThem) {
  // C:\bin comes first on PATH, so an .exe-only search must pass over the scripts there to reach
  // system32.
  world().setEnv("PATH", "C:\\bin;C:\\Windows\\system32");
  // Even a .com file is skipped: only .exe names are taken, so rundll32 and taskkill resolve to
  // system32.
  for (const char *script : {"C:\\bin\\rundll32.cmd", "C:\\bin\\rundll32.bat", "C:\\bin\\rundll32.com",
                             "C:\\bin\\taskkill.bat", "C:\\bin\\taskkill.cmd"})
    world().files[script] = "";
  start();
  world().files[kState] = R"({"url":"http://127.0.0.1:9/"})";
  openPage();
  supervisor().startBackend();
  supervisor().stopBackend();
  std::vector<std::string> programs;
  for (const auto &c : world().children)
    programs.push_back(c.spawn.program);
  // One rundll32 for the page (no Edge), one runtime start, and one taskkill for the child, since
  // the state file names no pid.
  EXPECT_EQ(programs, (std::vector<std::string>{kRundll, kNode, kTaskkill}));
}

// ---- Tray, readiness, menu ------------------------------------------------------------------------

TEST_F(Flows, OnReadyBuildsTheMenuAndStartsTheService) {
  world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = R"({"productName":"Acme"})";
  start();
  onReady(launcher());
  // onReady sets the tray's built-in icon, uses the product name as the first tooltip, and titles
  // the open item with that name.
  EXPECT_EQ(world().icon, std::vector<unsigned char>(trayIcon.begin(), trayIcon.end()));
  EXPECT_EQ(world().tooltips.front(), "Acme");
  // Only the titles: a Win32 popup menu has no tooltips for its items (the Win32 test reads the
  // real menu).
  EXPECT_EQ(menuLabels(), (std::vector<std::string>{"打开 Acme", "状态", "-", "退出"}));
  EXPECT_EQ(world().spawnsOf(kNode).size(), 1u);
  // Three tasks follow a fresh start: the child's waiter, the readiness watch and the menu loop.
  EXPECT_EQ(world().tasks.size(), 3u); // the waiter, the readiness watch, the menu
}

TEST_F(Flows, TheServiceStartsOnlyOnceTheIconIsThere) {
  start();
  const auto begin = t0();
  // With the taskbar up at 9.5 s and attempts once a second from 0 s, the attempt at 10 s is the
  // first to succeed: 11 attempts in all.
  world().taskbarFrom = begin + 9500ms; // the taskbar comes up late, as at logon
  onReady(launcher());
  ASSERT_EQ(world().iconAttempts.size(), 11u);
  for (size_t k = 0; k < world().iconAttempts.size(); ++k)
    EXPECT_EQ(world().iconAttempts[k], begin + k * 1s);
  EXPECT_FALSE(world().icon.empty());
  const auto starts = world().spawnsOf(kNode);
  ASSERT_EQ(starts.size(), 1u);
  // The service starts only after the icon is shown, here at begin + 10 s.
  EXPECT_EQ(starts[0]->startedAt, begin + 10s);
  EXPECT_TRUE(world().boxes.empty());
}

TEST_F(Flows, NoIconWithinAMinuteShowsWhyAndEndsWithCodeOne) {
  start();
  world().taskbarFrom = Clock::time_point::max();
  try {
    onReady(launcher());
    FAIL() << "the launcher should have ended";
  } catch (const fake::Exited &e) {
    EXPECT_EQ(e.code, 1);
  }
  // Attempts go on for 60 s from the first before the box; nothing is started, no menu is built,
  // no task is left and nothing is probed.
  EXPECT_EQ(world().iconAttempts.back() - world().iconAttempts.front(), 60s);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "无法显示 Veltro 托盘图标：通知区域不可用。");
  EXPECT_TRUE(world().children.empty());
  EXPECT_TRUE(menuLabels().empty());
  EXPECT_TRUE(world().tasks.empty());
  EXPECT_EQ(world().probes, 0);
}

TEST_F(Flows, NoTrayWindowShowsWhyAndEndsWithCodeOne) {
  world().trayWindowError = "拒绝访问。";
  // A failure to create the tray window returns 1 from the entry point, without the Exited path
  // taken by a failed start.
  EXPECT_EQ(runMain(), 1);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "无法显示 Veltro 托盘图标：拒绝访问。");
  EXPECT_TRUE(world().children.empty());
  EXPECT_TRUE(world().tasks.empty());
}

TEST_F(Flows, FilesAreReadUpToOneMebibyte) {
  // A document of exactly `size` bytes: {"pid":5,"port":6,"url":"http://x/","pad":"aaa..."}.
  auto document = [](std::size_t size, const std::string &head) {
    std::string doc = head + R"(,"pad":")";
    doc += std::string(size - doc.size() - 2, 'a');
    return doc + "\"}";
  };
  const std::size_t mib = 1 << 20;
  // A file of exactly 1 MiB is read; one byte more is rejected whole, so the defaults apply
  // (product name Veltro, pid 0).
  for (const auto &[size, read] : {std::pair{mib, true}, std::pair{mib + 1, false}}) {
    SetUp();
    world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = document(size, R"({"productName":"Acme")");
    start();
    EXPECT_EQ(startup().brand.ProductName, read ? "Acme" : "Veltro") << size;
    world().files[kState] = document(size, R"({"pid":5,"port":6,"url":"http://x/")");
    ASSERT_EQ(world().files[kState].size(), size);
    EXPECT_EQ(state().Pid, read ? 5 : 0) << size;
  }
  // Every read, of the brand file and of the state file alike, asked for the same 1 MiB limit.
  EXPECT_EQ(world().readLimits, std::vector<std::size_t>(world().readLimits.size(), mib));
}

TEST_F(Flows, OnReadyAdoptsAServiceThatAnswers) {
  serviceUp();
  start();
  onReady(launcher());
  EXPECT_TRUE(world().spawnsOf(kNode).empty());
  // Adoption leaves two tasks, the readiness watch and the menu, since there is no child to wait
  // for.
  EXPECT_EQ(world().tasks.size(), 2u);
}

// A stale state file whose port now answers for another server is not a running service: the
// launcher starts its own, and its status and readiness watch do not take the other one for it.
TEST_F(Flows, OnlyOurServiceIsAdopted) {
  struct Case {
    const char *name;
    std::optional<std::string> image; // of the process the state file names; none: no such process
    bool adopted;
  };
  const std::vector<Case> cases = {
      {"this install's runtime", kNode, true},
      {"the id is gone", std::nullopt, false},
      {"the id is another program's now", "C:\\Tools\\devserver.exe", false},
      {"another install's runtime", "C:\\Other\\resources\\node\\node.exe", false},
  };
  for (const auto &c : cases) {
    SetUp();
    world().setEnv("ProgramFiles", "C:\\PF");
    world().files["C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"] = "";
    serviceUp(4242, 51234); // the state file, and a server answering on its port
    // serviceUp also registers pid 4242; it is removed, then put back only with the case's image,
    // so an answering port alone cannot make the service ours.
    world().processes.erase(4242);
    if (c.image)
      world().processes[4242] = fake::Process{*c.image};
    start();
    onReady(launcher());
    EXPECT_EQ(world().spawnsOf(kNode).size(), c.adopted ? 0u : 1u) << c.name;
    // Not adopted, the launcher starts its own child, and the status shows it starting rather than
    // the other server's pid and port.
    EXPECT_EQ(statusText(launcher()), c.adopted ? "运行中（PID 4242，端口 51234）" : "启动中…") << c.name;
    world().probes = 0;
    watchReady(launcher());
    // The watch also checks the named process: a port answering for another program ends in the
    // timeout tooltip, and no page of that server is opened.
    EXPECT_EQ(world().tooltips.back(), c.adopted ? "Veltro · 运行中 :51234" : "Veltro · 启动超时") << c.name;
    EXPECT_EQ(world().spawnsOf(kEdge).size(), c.adopted ? 1u : 0u) << c.name << ": no page of another server";
  }
}

TEST_F(Flows, ReadinessWatch) {
  struct Case {
    const char *name;
    int answersFrom;  // attempt index from which the service answers; -1 never
    fake::Peer until; // what the attempts before meet
    bool autoOpen;
  };
  // 240 attempts are made; "last probe" answers on attempt 239, and "--autostart" turns off
  // opening the page when the service answers.
  for (const Case &c :
       {Case{"first probe", 0, fake::Peer::Refuses, true}, Case{"tenth probe", 9, fake::Peer::Refuses, true},
        Case{"last probe", 239, fake::Peer::Refuses, true},
        Case{"no auto open", 3, fake::Peer::Refuses, false},
        Case{"tenth probe after silent ones", 9, fake::Peer::Silent, true},
        Case{"never, refused", -1, fake::Peer::Refuses, true},
        Case{"never, silent", -1, fake::Peer::Silent, true}}) {
    SetUp();
    world().setEnv("ProgramFiles", "C:\\PF");
    world().files["C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"] = "";
    start(c.autoOpen ? std::vector<std::string>{} : std::vector<std::string>{"--autostart"});
    world().files[kState] = R"({"pid":9,"port":4321,"url":"http://127.0.0.1:4321/"})";
    world().processes[9] = fake::Process{kNode}; // a service of this install
    world().peer = [&](std::int64_t port, int attempt) {
      // Attempts before answersFrom meet the case's failure kind; from answersFrom on, and never
      // when it is −1, the peer answers.
      return c.answersFrom >= 0 && attempt >= c.answersFrom ? fake::Peer::Answers : c.until;
    };
    // A failed attempt costs its probe (the 2 s limit on a silent peer, nothing on a refusal) and
    // the 500 ms pause.
    const auto attempt = (c.until == fake::Peer::Silent ? 2s : 0s) + 500ms;
    const auto begin = t0();
    watchReady(launcher());
    // Every probe is given the same 2 s limit.
    EXPECT_EQ(world().probeLimits, std::vector<Clock::duration>(world().probes, 2s)) << c.name;
    if (c.answersFrom >= 0) {
      EXPECT_EQ(world().probes, c.answersFrom + 1) << c.name;
      // Time spent is the failed attempts only, e.g. nine silent ones at 2.5 s each take 22.5 s,
      // and 239 refusals at 0.5 s take 119.5 s.
      EXPECT_EQ(world().now - begin, c.answersFrom * attempt) << c.name;
      EXPECT_EQ(world().tooltips, std::vector<std::string>{"Veltro · 运行中 :4321"}) << c.name;
      EXPECT_EQ(world().children.size(), c.autoOpen ? 1u : 0u) << c.name;
      EXPECT_TRUE(world().boxes.empty()) << c.name;
    } else {
      EXPECT_EQ(world().probes, 240) << c.name;
      // On timeout the time also includes the box that points to the log, which stays open for
      // boxOpenFor.
      EXPECT_EQ(world().now - begin, 240 * attempt + world().boxOpenFor) << c.name;
      EXPECT_EQ(world().tooltips, std::vector<std::string>{"Veltro · 启动超时"}) << c.name;
      ASSERT_EQ(world().boxes.size(), 1u);
      EXPECT_EQ(world().boxes[0].text, "Veltro 启动超时，请查看日志：\n" + kLog);
      EXPECT_TRUE(world().children.empty());
    }
  }
}

TEST_F(Flows, TooltipsKeepTheirEndWithALongName) {
  const std::string name(200, 'N');
  world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = "{\"productName\":\"" + name + "\"}";
  start();
  serviceUp(1, 4321);
  watchReady(launcher());
  const std::string running = " · 运行中 :4321";
  ASSERT_EQ(world().tooltips.size(), 1u);
  // The tooltip is cut to 127 UTF-16 units from the name's side: " · 运行中 :4321" is 12 units (three
  // spaces, the dot, three characters, the colon and four digits), so 115 N's remain.
  EXPECT_EQ(world().tooltips[0], std::string(127 - 12, 'N') + running); // the suffix is 12 UTF-16 units
}

TEST_F(Flows, WatchWithoutAddressNeverProbes) {
  start();
  world().files[kState] = R"({"pid":9,"port":4321})";
  world().peer = [](std::int64_t, int) { return fake::Peer::Answers; };
  watchReady(launcher());
  // Without an address there is nothing to probe, so the watch ends at once in the timeout tooltip
  // even though a peer would answer.
  EXPECT_EQ(world().probes, 0);
  EXPECT_EQ(world().tooltips.back(), "Veltro · 启动超时");
}

TEST_F(Flows, StatusTexts) {
  start();
  EXPECT_EQ(statusText(launcher()), "未运行");
  supervisor().startBackend();
  EXPECT_EQ(statusText(launcher()), "启动中…");
  // serviceUp writes the state file and answers on its port, so the status now names its pid and
  // port although the child is still the one started.
  serviceUp(31337, 40000);
  EXPECT_EQ(statusText(launcher()), "运行中（PID 31337，端口 40000）");

  // Given up: four quick exits, no command left, nothing answers.
  SetUp();
  start();
  world().serviceLifetimes = {1s, 1s, 1s, 1s};
  // The state file names pid 5 with url "u", but nothing answers and no command is left after four
  // quick exits, so the status is "未运行".
  world().files[kState] = R"({"pid":5,"port":6,"url":"u"})";
  supervisor().startBackend();
  world().runTasks();
  EXPECT_EQ(statusText(launcher()), "未运行");
}

TEST_F(Flows, StatusBoxShowsTheLogPath) {
  start();
  serviceUp(12, 34);
  world().clicks = {{t0(), 1}};
  // Item 1 shows the status box with the log path; the loop then waits for a click that never
  // comes, which the world reports by throwing Blocked.
  EXPECT_THROW(menuTask(), fake::Blocked); // waits for a next click that never comes
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, "Veltro 状态：运行中（PID 12，端口 34）\n日志：" + kLog);
}

TEST_F(Flows, ClicksWhileABoxIsOpenAreLost) {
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

// ---- Quit requests from other programs (an installer) -----------------------------------------

TEST_F(Flows, TheTrayAcceptsQuitRequestsNamedAfterTheMutex) {
  struct Case {
    const char *name;
    std::optional<std::string> brandJson;
    std::string message;
  };
  // The quit message name is the mutex name with "-Quit" appended, "VeltroTray" when the brand
  // sets no winMutex.
  const std::vector<Case> cases = {
      {"default mutex", std::nullopt, "VeltroTray-Quit"},
      {"brand mutex", R"({"winMutex":"AcmeTray"})", "AcmeTray-Quit"},
  };
  for (const auto &c : cases) {
    SetUp();
    if (c.brandJson)
      world().files["C:\\Apps\\Veltro\\resources\\brand.json"] = *c.brandJson;
    serviceUp();
    EXPECT_EQ(runMain(), 0) << c.name;
    EXPECT_EQ(world().quitRequestName, c.message) << c.name;
    // The quit message is registered before the tray runs, so a request made while the icon is
    // still waiting is not missed.
    EXPECT_TRUE(world().quitRequestsBeforeTray) << c.name;
  }
}

TEST_F(Flows, ASecondInstanceAcceptsNoQuitRequests) {
  world().mutexExists = true;
  serviceUp();
  EXPECT_EQ(runMain(), 0);
  EXPECT_EQ(world().quitRequestName, "");
  // A second instance registers no quit message and no handler, so an installer's request reaches
  // only the instance that owns the mutex.
  EXPECT_FALSE(world().onQuitRequest);
}

TEST_F(Flows, AQuitRequestRunsTheMenusQuitOnce) {
  start();
  // runTray returns 0 here with its child alive, so the quit handler it registered can be called
  // afterwards.
  EXPECT_EQ(runTray(launcher()), 0); // the service starts and lives until killed
  const auto services = world().spawnsOf(kNode);
  ASSERT_EQ(services.size(), 1u);
  const std::int64_t child = services[0]->pid;
  world().files[kState] = R"({"pid":77,"port":5,"url":"u"})";
  world().processes[77] = fake::Process{kNode}; // an earlier service of this install
  ASSERT_TRUE(world().onQuitRequest);
  // The request does what the menu's Quit does: taskkill for pid 77, then the child, removal of
  // the state file and one tray quit.
  world().onQuitRequest();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[0]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", "77"}));
  EXPECT_EQ(kills[1]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", std::to_string(child)}));
  EXPECT_FALSE(world().files.count(kState));
  EXPECT_TRUE(supervisor().isQuitting());
  EXPECT_EQ(world().trayQuits, 1);
  // A second request, then the menu's Quit: both find the launcher on its way out.
  world().files[kState] = R"({"pid":77,"port":5,"url":"u"})";
  world().onQuitRequest();
  world().clicks = {{t0(), 3}};
  menuTask();
  EXPECT_EQ(world().spawnsOf(kTaskkill).size(), 2u);
  // Once quitting, a further request and the menu's Quit do nothing: no new taskkill, the
  // rewritten state file stays, and the tray quits only once.
  EXPECT_TRUE(world().files.count(kState));
  EXPECT_EQ(world().trayQuits, 1);
}

TEST_F(Flows, AQuitRequestWhileTheIconWaitsStartsNothing) {
  world().taskbarFrom = t0() + 3500ms; // the taskbar comes up late, as at logon
  // The request arrives during a pause between icon attempts; the icon still appears at 4 s but
  // the service is never started.
  world().duringSleep = [] { world().onQuitRequest(); };
  start();
  EXPECT_EQ(runTray(launcher()), 0);
  EXPECT_FALSE(world().icon.empty());
  EXPECT_TRUE(world().spawnsOf(kNode).empty());
  EXPECT_EQ(world().trayQuits, 1);
}

TEST_F(Flows, OpenTwiceStartsTwoBrowsers) {
  world().setEnv("LOCALAPPDATA", "C:\\L");
  world().files["C:\\L\\Microsoft\\Edge\\Application\\msedge.exe"] = "";
  start();
  serviceUp();
  // Two "open" clicks a second apart each spawn Edge from LOCALAPPDATA, with identical arguments,
  // so both use the same profile.
  world().clicks = {{t0(), 0}, {t0() + 1s, 0}};
  EXPECT_THROW(menuTask(), fake::Blocked); // waits for a next click that never comes
  const auto edges = world().spawnsOf("C:\\L\\Microsoft\\Edge\\Application\\msedge.exe");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0]->spawn.args, edges[1]->spawn.args);
}

} // namespace
