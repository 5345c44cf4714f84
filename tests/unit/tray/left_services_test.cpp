// What a launcher that was killed left of its service, at the next start on Linux: an answering
// service of this install is adopted; anything else of this user that carries this launcher's
// VELTRO_APP and the token of one of its starts that no longer runs (a service still starting or
// hung, helpers in sessions of their own) is ended before the new service starts, so that no second
// one runs beside it; other processes are left alone: other users' (every user of one install
// shares its VELTRO_APP), those of a start that still runs, and those that carry no such token.
#include "fake_os.h"
#include "launcher.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace veltro;
using fake::launcher;
using fake::world;

namespace {

const std::string kExe = "/opt/veltro/Veltro";
const std::string kScript = "/opt/veltro/resources/veltro-run.mjs";
const std::string kState = "/home/me/.veltro-client/veltro-launcher/state.json";
const std::string kNode = "/usr/bin/node";
const std::string kApp = "VELTRO_APP=" + kExe;
// An earlier start of the launcher, killed: its process 5 started at time 10.
const std::string kEarlierStart = "VELTRO_START=1000:5:10";

bool signalled(std::int64_t pid) {
  return std::any_of(world().signals.begin(), world().signals.end(),
                     [&](const auto &s) { return s.pid == pid; });
}

TEST(LeftServices, AdoptedOrEndedBeforeANewServiceStarts) {
  struct Case {
    const char *name;
    std::map<std::int64_t, fake::Process> running;
    bool answers;                    // the state file names 77 and its port answers
    std::vector<std::int64_t> ended; // signalled before the new service starts
    std::size_t servicesStarted;
  };
  // Started at time 20, after the earlier launcher.
  auto process = [](std::vector<std::string> environment, std::vector<std::string> arguments,
                    std::int64_t owner = fake::kOwnUser) {
    fake::Process p{kNode, std::move(environment), std::move(arguments)};
    p.owner = owner;
    p.started = 20;
    return p;
  };
  const fake::Process ourService = process({"HOME=/home/me", kApp, kEarlierStart}, {kNode, kScript});
  const fake::Process ourHelper = process({kApp, kEarlierStart}, {kNode, "-e", "worker"});
  const fake::Process usersNode = process({"HOME=/home/me"}, {kNode, "/home/me/app/server.mjs"});
  const fake::Process otherInstall =
      process({"VELTRO_APP=/usr/lib/veltro/Veltro", kEarlierStart}, {kNode, kScript});
  // The same install run by another user, with its own earlier start (root sees every process).
  const fake::Process otherUsers = process({kApp, "VELTRO_START=1001:6:10"}, {kNode, kScript}, 1001);
  const fake::Process otherUsersWithOurToken = process({kApp, kEarlierStart}, {kNode, kScript}, 1001);
  const fake::Process noToken = process({kApp}, {kNode, kScript});
  const fake::Process anotherUsersToken = process({kApp, "VELTRO_START=1001:6:10"}, {kNode, kScript});
  const fake::Process olderThanItsToken = [&] {
    fake::Process p = process({kApp, kEarlierStart}, {kNode, kScript});
    p.started = 5;
    return p;
  }();
  const fake::Process badToken = process({kApp, "VELTRO_START=1000:5"}, {kNode, kScript});
  // The earlier launcher still runs (a second one of this user, or one that is ending).
  fake::Process earlierLauncher{kExe, {}, {kExe}};
  earlierLauncher.started = 10;
  fake::Process reusedId{"/usr/bin/vim", {}, {"vim"}};
  reusedId.started = 15;
  const std::vector<Case> cases = {
      {"an answering service is adopted", {{77, ourService}, {78, ourHelper}}, true, {}, 0},
      {"a service that does not answer is ended", {{77, ourService}}, false, {77}, 1},
      {"with its helper in a session of its own", {{77, ourService}, {78, ourHelper}}, false, {77, 78}, 1},
      {"a helper alone, its service gone", {{78, ourHelper}}, false, {78}, 1},
      {"the user's node and another install's service stay",
       {{79, usersNode}, {80, otherInstall}},
       false,
       {},
       1},
      {"another user's service of this install stays",
       {{78, otherUsers}, {79, otherUsersWithOurToken}},
       false,
       {},
       1},
      {"without a token of this user's start, or with one it cannot carry",
       {{77, noToken}, {78, anotherUsersToken}, {79, olderThanItsToken}, {80, badToken}},
       false,
       {},
       1},
      {"a start that still runs keeps its own", {{5, earlierLauncher}, {77, ourService}}, false, {}, 1},
      {"a start whose id another process has now is gone", {{5, reusedId}, {77, ourService}}, false, {77}, 1},
  };
  for (const auto &c : cases) {
    fake::reset();
    world().makeLinux();
    world().executables = {kNode};
    world().files[kNode] = "";
    for (const auto &[pid, process] : c.running)
      world().processes[pid] = process;
    if (c.answers)
      fake::serviceUp(kState, 77, 51234);
    fake::start();
    onReady(launcher());
    const auto services = world().spawnsOf(kNode);
    ASSERT_EQ(services.size(), c.servicesStarted) << c.name;
    for (const std::int64_t pid : {5, 77, 78, 79, 80}) {
      const bool shouldEnd = std::find(c.ended.begin(), c.ended.end(), pid) != c.ended.end();
      EXPECT_EQ(signalled(pid), shouldEnd) << c.name << ": process " << pid;
      if (shouldEnd) {
        EXPECT_FALSE(world().running(pid)) << c.name << ": process " << pid;
        const auto first = std::find_if(world().signals.begin(), world().signals.end(),
                                        [&](const auto &s) { return s.pid == pid; });
        EXPECT_LE(first->at, services[0]->startedAt) << c.name << ": ended before the new service started";
      }
    }
  }
}

// Windows shows no other process's environment: only the state file names the service, as before.
TEST(LeftServices, WindowsEndsNothingAtStart) {
  fake::reset();
  world().processes[77] = fake::Process{"C:\\Apps\\Veltro\\resources\\node\\node.exe", {kApp}, {}};
  world().files["C:\\Apps\\Veltro\\resources\\node\\node.exe"] = "";
  fake::start();
  onReady(launcher());
  EXPECT_TRUE(world().spawnsOf("taskkill").empty());
  EXPECT_TRUE(world().running(77));
}

} // namespace
