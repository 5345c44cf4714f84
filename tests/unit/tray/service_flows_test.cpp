// The service: its runtime and environment, a start that fails, the restart budget and its pause,
// which running process is this launcher's service, and Quit, which ends it and removes its state
// file. Both systems' rules first, then how each system ends the service's processes.
#include "systems.h"
#include "tray_icon.h"

using namespace veltro;
using namespace systems;
using fake::world;
using namespace std::chrono_literals;
using Clock = veltro::os::Clock;

namespace {

// Processes that hold the id a stale state file names: another program of the user, and the
// service of another install of the launcher.
fake::Process anotherProgram(const System &sys) {
  if (sys.windows)
    return fake::Process{"C:\\Tools\\devserver.exe"};
  return fake::Process{sys.runtime, {"HOME=/home/me"}, {sys.runtime, "/home/me/app/server.mjs"}};
}
fake::Process anotherInstall(const System &sys) {
  if (sys.windows)
    return fake::Process{"C:\\Other\\resources\\node\\node.exe"};
  return fake::Process{sys.runtime,
                       {"VELTRO_APP=/usr/lib/veltro/Veltro"},
                       {sys.runtime, "/usr/lib/veltro/resources/veltro-run.mjs"}};
}

// ---- Both systems --------------------------------------------------------------------------------

// The runtime: resources/node/<helperName>, else resources/node/node, else this system's fallback.
TEST_P(Flows, RuntimeChoice) {
  struct Case {
    const char *name;
    std::vector<std::string> present; // in resources/node
    std::string expect;               // "": the system's fallback
  };
  const std::vector<Case> cases = {
      {"the helper first", {"bun", "node"}, "bun"},
      {"then the bundled node", {"node"}, "node"},
      {"then the system's fallback", {}, ""},
  };
  for (const auto &c : cases) {
    SetUp();
    // On Windows the fallback is resources\node\node.exe itself, which prepare() put there.
    world().files[sys().brandFile()] = R"({"helperName":"bun"})";
    for (const auto &name : c.present)
      world().files[sys().bundled(name)] = "";
    start();
    supervisor().startBackend();
    ASSERT_EQ(world().children.size(), 1u) << c.name;
    EXPECT_EQ(world().children[0].spawn.program, c.expect.empty() ? sys().runtime : sys().bundled(c.expect))
        << c.name;
  }
}

// The service runs hidden, on this install's script, with the launcher's environment and
// VELTRO_APP naming the launcher (one such entry; names keep their case on Linux only).
TEST_P(Flows, StartBackendRunsTheRuntimeHiddenWithVeltroApp) {
  world().setEnv("VELTRO_APP", sys().at({sys().home, "elsewhere"}));
  world().setEnv("veltro_app", "kept");
  world().setEnv("ZED", "z");
  start();
  supervisor().startBackend();
  ASSERT_EQ(world().children.size(), 1u);
  const auto &s = world().children[0].spawn;
  EXPECT_EQ(s.program, sys().runtime);
  EXPECT_EQ(s.args, std::vector<std::string>{sys().script()});
  EXPECT_TRUE(s.noWindow);
  EXPECT_FALSE(s.shown);
  ASSERT_TRUE(s.env.has_value());
  EXPECT_EQ(s.env->back(), "VELTRO_APP=" + sys().exe);
  EXPECT_EQ(std::count_if(s.env->begin(), s.env->end(), [](auto &e) { return e.starts_with("VELTRO_APP="); }),
            1);
  EXPECT_NE(std::find(s.env->begin(), s.env->end(), "ZED=z"), s.env->end());
  EXPECT_EQ(std::find(s.env->begin(), s.env->end(), "veltro_app=kept") != s.env->end(), !sys().windows);
  EXPECT_TRUE(supervisor().hasCommand());
}

// The runtime's file gone, or (Linux) no node anywhere: the failure box, then exit code 1.
TEST_P(Flows, FailedStartShowsTheErrorAndEndsWithCodeOne) {
  for (const bool nothingToRunItWith : {false, true}) {
    if (nothingToRunItWith && sys().windows)
      continue; // the runtime is always resources\node\node.exe: the case above
    SetUp();
    world().files.erase(sys().runtime);
    if (nothingToRunItWith)
      world().executables.clear();
    world().spawnError = "系统找不到指定的文件。";
    start();
    try {
      supervisor().startBackend();
      FAIL() << "the launcher should have ended";
    } catch (const fake::Exited &e) {
      EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"无法启动 Veltro 后台服务：系统找不到指定的文件。"})
        << nothingToRunItWith;
    EXPECT_EQ(world().iconRemovedAfterBoxes, std::optional<std::size_t>(0)) << "the icon goes before the box";
    EXPECT_TRUE(world().tasks.empty());
  }
}

TEST_P(Flows, RestartBudget) {
  struct Case {
    const char *name;
    std::vector<Clock::duration> lifetimes; // of successive children; the last one lives on
    size_t starts;
  };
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
    world().serviceLifetimes.assign(c.lifetimes.begin(), c.lifetimes.end());
    supervisor().startBackend();
    world().runTasks();
    const auto starts = world().spawnsOf(sys().runtime);
    EXPECT_EQ(starts.size(), c.starts) << c.name;
    for (size_t k = 1; k < starts.size(); ++k) {
      const auto &prev = *starts[k - 1];
      EXPECT_EQ(starts[k]->startedAt, prev.startedAt + *prev.lifetime + 2s) << c.name << " restart " << k;
    }
    // After giving up no command is left; while a child runs it is the current one.
    EXPECT_EQ(supervisor().hasCommand(), starts.size() == c.lifetimes.size() + 1) << c.name;
  }
}

// What may happen while a waiter pauses before its restart: the child exits at 1 s, and its restart
// is due at 3 s. Status asked in the pause says "未运行" (no child between the exit and the restart).
TEST_P(Flows, TheRestartPause) {
  struct Case {
    const char *name;
    std::function<void()> during; // what happens in the pause
    size_t starts;
    std::optional<int> exitCode; // the launcher ends with
    std::vector<std::string> boxes;
    bool quit;
  };
  const std::string noRuntime = "无法启动 Veltro 后台服务：The system cannot find the file specified.";
  const std::vector<Case> cases = {
      {"nothing: the restart comes 2 s after the exit", nullptr, 2, std::nullopt, {}, false},
      {"Quit: nothing more starts",
       [this] {
         world().clicks = {{world().now, 3}};
         menuTask();
       },
       1,
       std::nullopt,
       {},
       true},
      {"the runtime gone meanwhile: the failure box, without the icon, and exit code 1",
       [this] { world().files.erase(sys().runtime); },
       1,
       1,
       {noRuntime},
       false},
  };
  for (const auto &c : cases) {
    SetUp();
    start();
    ASSERT_TRUE(os::traySetIcon(trayIcon));
    world().serviceLifetimes = {1s};
    writeState(R"({"pid":5,"port":6,"url":"http://127.0.0.1:6/"})");
    const auto begin = t0();
    supervisor().startBackend();
    EXPECT_EQ(statusText(fake::launcher()), "启动中…") << c.name;
    std::string statusInPause;
    world().duringSleep = [&] {
      statusInPause = statusText(fake::launcher());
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
    const auto starts = world().spawnsOf(sys().runtime);
    ASSERT_EQ(starts.size(), c.starts) << c.name;
    if (c.starts == 2) {
      EXPECT_EQ(starts[1]->startedAt, begin + 3s) << c.name;
    }
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
    EXPECT_EQ(boxTexts(), c.boxes) << c.name;
    EXPECT_EQ(supervisor().isQuitting(), c.quit) << c.name;
    EXPECT_EQ(world().trayQuits, c.quit ? 1 : 0) << c.name;
    if (c.exitCode) {
      EXPECT_EQ(world().iconRemovedAfterBoxes, std::optional<std::size_t>(0))
          << "the icon goes before the box";
      EXPECT_TRUE(world().icon.empty()) << c.name;
    }
  }
}

// A stale state file whose id now belongs to another process, and whose port may answer for
// another server, is not a running service: the launcher starts its own, its status and readiness
// watch do not take the other one for it, no page of the other server opens, and Quit leaves that
// process alone. The state file goes with Quit in every case (never ours, or ended).
TEST_P(Flows, OnlyOurServiceIsAdoptedAndEndedByQuit) {
  struct Case {
    const char *name;
    std::function<std::optional<fake::Process>(const System &)> process; // holding the id; none: gone
    bool portAnswers;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"this install's service", [](const System &) { return std::nullopt; }, true, true},
      {"the id is gone", [](const System &) { return std::nullopt; }, true, false},
      {"the id is another program's now", anotherProgram, true, false},
      {"the id is another program's, its port silent", anotherProgram, false, false},
      {"another install's service", anotherInstall, true, false},
  };
  for (const auto &c : cases) {
    SetUp();
    sys().installBrowser();
    serviceUp(4242, 51234); // the state file, a server answering on its port, and (ours) its process
    if (!c.ours)
      world().processes.erase(4242);
    if (const auto process = c.process(sys()))
      world().processes[4242] = *process;
    if (!c.portAnswers)
      world().peer = [](std::int64_t, int) { return fake::Peer::Refuses; };
    start();
    onReady(fake::launcher());
    EXPECT_EQ(world().spawnsOf(sys().runtime).size(), c.ours ? 0u : 1u) << c.name;
    EXPECT_EQ(statusText(fake::launcher()), c.ours ? "运行中（PID 4242，端口 51234）" : "启动中…") << c.name;
    world().probes = 0;
    watchReady(fake::launcher());
    EXPECT_EQ(world().tooltips.back(), c.ours ? "Veltro · 运行中 :51234" : "Veltro · 启动超时") << c.name;
    EXPECT_EQ(world().spawnsOf(sys().browser).size(), c.ours ? 1u : 0u)
        << c.name << ": no page of another server";
    const bool held = world().running(4242);
    world().clicks = {{world().now, 3}};
    menuTask();
    EXPECT_EQ(world().running(4242), held && !c.ours) << c.name;
    if (!sys().windows) {
      EXPECT_EQ(signalled(4242), c.ours) << c.name;
    }
    EXPECT_FALSE(world().files.count(sys().state())) << c.name;
  }
}

TEST_P(Flows, StopWithNothingRunningKillsNothing) {
  start();
  supervisor().stopBackend();
  EXPECT_TRUE(world().children.empty());
  EXPECT_TRUE(world().signals.empty());
  EXPECT_EQ(world().removed, std::vector<std::string>{sys().state()});
}

// The state file is the only record of the service: Quit keeps it while the service it names could
// not be ended (another user's, a protected process), after a bounded wait.
TEST_P(Flows, QuitKeepsTheStateFileOfAServiceThatSurvives) {
  for (const bool survives : {false, true}) {
    SetUp();
    start();
    serviceUp(77);
    world().processes[77].unkillable = survives;
    const auto begin = t0();
    world().clicks = {{begin, 3}};
    menuTask();
    EXPECT_EQ(world().files.count(sys().state()) == 1, survives) << survives;
    EXPECT_EQ(world().running(77), survives) << survives;
    // Windows waits 3 s for its end; Linux 3 s for SIGTERM, up to 3 s more after SIGKILL.
    EXPECT_LE(world().now - begin, sys().windows ? 3s + 100ms : 6s + 200ms) << survives;
    EXPECT_EQ(world().trayQuits, 1) << survives;
  }
}

// ---- Windows: taskkill ------------------------------------------------------------------------------

const std::string kTaskkill = "C:\\Windows\\system32\\taskkill.exe";

TEST_P(WindowsFlows, QuitKillsStatePidThenChildAndRemovesTheStateFile) {
  start();
  supervisor().startBackend();
  const std::int64_t child = world().children[0].pid;
  writeState(R"({"pid":77,"port":5,"url":"u"})");
  world().processes[77] = fake::Process{sys().runtime}; // an earlier service of this install
  world().clicks = {{t0(), 3}};
  menuTask();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[0]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", "77"}));
  EXPECT_EQ(kills[1]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", std::to_string(child)}));
  EXPECT_TRUE(kills[0]->spawn.noWindow);
  EXPECT_FALSE(kills[0]->spawn.shown);
  EXPECT_FALSE(world().files.count(sys().state()));
  EXPECT_EQ(world().trayQuits, 1);
  // The child's waiter sees the kill and quitting: no restart.
  world().runTasks();
  EXPECT_EQ(world().spawnsOf(sys().runtime).size(), 1u);
}

TEST_P(WindowsFlows, QuitEndsTheStateFilesIdOnlyWhenItIsTheService) {
  struct Case {
    const char *name;
    std::optional<std::string> image; // of the process the state file names; none: no such process
    bool killed;
  };
  const std::vector<Case> cases = {
      {"the runtime of this install", sys().runtime, true},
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
    world().files[sys().brandFile()] = R"({"helperName":"bun"})";
    start();
    supervisor().startBackend();
    const std::int64_t child = world().children[0].pid;
    writeState(R"({"pid":4000,"port":5,"url":"http://127.0.0.1:5/"})");
    if (c.image)
      world().processes[4000] = fake::Process{*c.image};
    supervisor().stopBackend();
    std::vector<std::string> killed;
    for (const fake::Child *k : world().spawnsOf(kTaskkill))
      killed.push_back(k->spawn.args[3]);
    std::vector<std::string> expect;
    if (c.killed)
      expect.push_back("4000");
    expect.push_back(std::to_string(child)); // the launcher's own child, always
    EXPECT_EQ(killed, expect) << c.name;
    EXPECT_EQ(world().removed, std::vector<std::string>{sys().state()}) << c.name;
  }
}

TEST_P(WindowsFlows, AnAdoptedServiceOfThisInstallIsEndedByQuit) {
  start();
  serviceUp(4242, 51234);
  world().processes[4242] = fake::Process{sys().runtime}; // started by an earlier launcher
  onReady(fake::launcher());
  EXPECT_TRUE(world().spawnsOf(sys().runtime).empty());
  supervisor().stopBackend();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 1u);
  EXPECT_EQ(kills[0]->spawn.args, (std::vector<std::string>{"/T", "/F", "/PID", "4242"}));
}

TEST_P(WindowsFlows, StopWaitsForEachTaskkillBeforeRemovingTheStateFile) {
  start();
  supervisor().startBackend();
  writeState(R"({"pid":77})");
  world().processes[77] = fake::Process{sys().runtime};
  world().taskkillTakes = 3s;
  supervisor().stopBackend();
  const auto kills = world().spawnsOf(kTaskkill);
  ASSERT_EQ(kills.size(), 2u);
  EXPECT_EQ(kills[1]->startedAt, kills[0]->startedAt + 3s) << "the second taskkill waits for the first";
  ASSERT_EQ(world().removedAt.size(), 1u);
  EXPECT_EQ(world().removedAt[0], kills[1]->startedAt + 3s);
}

TEST_P(WindowsFlows, SamePidTwiceIsKilledTwice) { // the service wrote its own id: it is the child
  start();
  supervisor().startBackend();
  const auto pid = world().children[0].pid;
  writeState("{\"pid\":" + std::to_string(pid) + "}");
  supervisor().stopBackend();
  EXPECT_EQ(world().spawnsOf(kTaskkill).size(), 2u);
}

// Where taskkill cannot be run, the launcher's own child is ended through its handle.
TEST_P(WindowsFlows, QuitKeepsTheStateFileOfAServiceThatWasNotEnded) {
  struct Case {
    const char *name;
    bool taskkill;        // on PATH
    bool stateNamesChild; // else an earlier service of this install
    bool unkillable;      // the service the state file names survives every kill
    bool childTerminated; // through its handle
    bool removed;
  };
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
    const std::int64_t named = c.stateNamesChild ? child : 77;
    if (!c.stateNamesChild)
      world().processes[77] = fake::Process{sys().runtime};
    world().processes[named].unkillable = c.unkillable;
    writeState("{\"pid\":" + std::to_string(named) + ",\"port\":5,\"url\":\"http://127.0.0.1:5/\"}");
    const auto begin = t0();
    supervisor().stopBackend();
    EXPECT_EQ(world().terminated,
              c.childTerminated ? std::vector<std::int64_t>{child} : std::vector<std::int64_t>{})
        << c.name;
    EXPECT_EQ(world().running(child), false) << c.name;
    EXPECT_EQ(world().files.count(sys().state()) == 0, c.removed) << c.name;
    if (!c.removed) {
      EXPECT_LE(world().now - begin, 3s + 100ms) << c.name << ": the wait for its end is bounded";
    }
  }
}

// ---- Linux: which process is the service, and its whole tree ----------------------------------------

// With the system's node, "its image is the runtime" would mean any node of the user: the service
// is the process that carries this launcher's VELTRO_APP and runs this install's script.
TEST_P(LinuxFlows, WhichProcessIsTheService) {
  const std::string node = sys().runtime, script = sys().script();
  struct Case {
    const char *name;
    std::string image;
    std::vector<std::string> environment, arguments;
    bool ours;
    std::int64_t owner = fake::kOwnUser;
  };
  const std::string app = "VELTRO_APP=" + sys().exe;
  const std::vector<Case> cases = {
      {"started by this install's launcher", node, {"HOME=/home/me", app}, {node, script}, true},
      {"with node upgraded under it", "/usr/bin/node (deleted)", {app}, {"node", script}, true},
      {"through a version manager's shim",
       "/home/me/.nvm/versions/node/v22/bin/node",
       {app},
       {"/home/me/.nvm/shims/node", "--enable-source-maps", script},
       true},
      {"the user's own dev server", node, {"HOME=/home/me"}, {node, "/home/me/app/server.mjs"}, false},
      {"another script with our VELTRO_APP", node, {app}, {node, "/home/me/app/server.mjs"}, false},
      {"our script without VELTRO_APP", node, {"HOME=/home/me"}, {node, script}, false},
      {"another install's launcher", node, {"VELTRO_APP=/usr/lib/veltro/Veltro"}, {node, script}, false},
      {"the first VELTRO_APP counts", node, {"VELTRO_APP=/elsewhere", app}, {node, script}, false},
      {"the script as the program's own name", script, {app}, {script}, false},
      {"another user's, of this install", node, {app}, {node, script}, false, 1001},
  };
  for (const auto &c : cases) {
    SetUp();
    world().processes[77] = fake::Process{c.image, c.environment, c.arguments};
    world().processes[77].owner = c.owner;
    start();
    EXPECT_EQ(supervisor().isOurService(77), c.ours) << c.name;
  }
  SetUp();
  start();
  EXPECT_FALSE(supervisor().isOurService(77)) << "no such process";
}

TEST_P(LinuxFlows, QuitEndsTheGroupsThenRemovesTheStateFile) {
  start();
  supervisor().startBackend();
  const std::int64_t child = world().children[0].pid;
  serviceUp(child); // the service wrote its own id: one tree to end
  world().clicks = {{t0(), 3}};
  menuTask();
  EXPECT_TRUE(signalled(child));
  EXPECT_TRUE(std::none_of(world().signals.begin(), world().signals.end(), [](const auto &s) {
    return s.force;
  })) << "it ended on SIGTERM";
  EXPECT_FALSE(world().files.count(sys().state()));
  EXPECT_EQ(world().trayQuits, 1);
  EXPECT_TRUE(world().spawnsOf("taskkill").empty());
  world().runTasks();
  EXPECT_EQ(world().children.size(), 1u) << "no restart after Quit";
}

TEST_P(LinuxFlows, AServiceThatIgnoresTheEndRequestIsKilledAfterThreeSeconds) {
  start();
  supervisor().startBackend();
  const std::int64_t child = world().children[0].pid;
  serviceUp(77); // an earlier launcher's service, adopted
  world().processes[77].ignoresTerm = true;
  const auto begin = t0();
  world().clicks = {{begin, 3}};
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
  EXPECT_GE(killedAt - begin, 3s);
  EXPECT_LT(killedAt - begin, 3s + 200ms);
  EXPECT_FALSE(world().running(77));
  EXPECT_FALSE(world().files.count(sys().state()));
  EXPECT_GE(world().removedAt.back(), killedAt) << "the state file goes after the kill";
}

// The last signal goes to the processes found at the start, never to one given an id of theirs
// since: a helper that ended on SIGTERM, and another program that has its id before the grace
// period is over.
TEST_P(LinuxFlows, TheLastSignalNeverReachesAProcessGivenAReusedId) {
  start();
  supervisor().startBackend();
  serviceUp(77); // an earlier launcher's service, adopted; it keeps the grace period running
  world().processes[77].ignoresTerm = true;
  world().processes[501] = fake::Process{"/usr/bin/helper", {}, {"helper"}, 77, 501}; // its own session
  world().duringSleep = [] {
    fake::Process stranger{"/usr/bin/vim", {}, {"vim"}, 1, 0};
    stranger.started = 999999999999;
    world().processes[501] = stranger;
  };
  world().clicks = {{t0(), 3}};
  menuTask();
  EXPECT_FALSE(world().running(77)) << "killed after the grace period";
  ASSERT_TRUE(world().running(501)) << "the program that has the helper's id now";
  EXPECT_EQ(world().processes[501].image, "/usr/bin/vim");
  EXPECT_TRUE(std::none_of(world().signals.begin(), world().signals.end(),
                           [](const auto &s) { return s.force && s.pid == 501; }));
}

// Quit ends the service's whole tree: what it started in a session of its own (no longer in its
// group), and what came to the launcher as their subreaper once the service that started it ended
// (known by the VELTRO_APP and this start's token it carries). The browser the launcher started, and
// what carries another start's token, are left alone.
TEST_P(LinuxFlows, QuitEndsEveryDescendantOfTheService) {
  start();
  supervisor().startBackend();
  const std::int64_t service = world().children[0].pid;
  serviceUp(service);
  const std::string node = sys().runtime, app = "VELTRO_APP=" + sys().exe;
  const auto &env = world().processes[service].environment;
  const std::string token = *std::find_if(
      env.begin(), env.end(), [](const std::string &e) { return e.starts_with("VELTRO_START="); });
  auto &p = world().processes;
  p[500] = fake::Process{node, {app}, {node, "worker.mjs"}, service, service}; // in its group
  p[501] = fake::Process{"/usr/bin/helper", {app}, {"helper"}, service, 501};  // its own session
  p[502] = fake::Process{"/usr/bin/helper", {app}, {"helper"}, 501, 501};      // the helper's child
  p[600] = fake::Process{
      "/usr/bin/daemon", {app, token}, {"daemon"}, 1, 600}; // an orphan that came to the launcher
  p[601] =
      fake::Process{"/usr/bin/daemon", {app, "VELTRO_START=1000:5:0"}, {"daemon"}, 1, 601}; // another start's
  p[700] = fake::Process{"/usr/bin/chromium", {"HOME=/home/me"}, {"chromium"}, 1, 700};     // the browser
  p[800] = fake::Process{node, {app}, {node, "x"}, 999, 800}; // not the launcher's descendant
  world().clicks = {{world().now, 3}};
  menuTask();
  for (const std::int64_t pid :
       {service, std::int64_t{500}, std::int64_t{501}, std::int64_t{502}, std::int64_t{600}})
    EXPECT_FALSE(world().running(pid)) << pid;
  for (const std::int64_t pid : {700, 800, 601}) {
    EXPECT_TRUE(world().running(pid)) << pid;
    EXPECT_FALSE(signalled(pid)) << pid;
  }
  EXPECT_FALSE(world().files.count(sys().state()));
}

} // namespace
