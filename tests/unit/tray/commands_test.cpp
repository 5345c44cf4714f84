// The commands a later start hands to the running launcher on Linux (--open, --status, --quit, the
// desktop entry's actions): handed over when a launcher runs, and otherwise Open starts one, Status
// says that none runs and Quit does nothing. The running launcher does what the menu entry does.
// Windows takes no commands: such a start is a second start like any other.
#include "fake_os.h"
#include "launcher.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

using namespace veltro;
using fake::launcher;
using fake::world;

namespace {

const std::string kNode = "/usr/bin/node";
const std::string kBrowser = "/usr/bin/chromium";
const std::string kState = "/home/me/.veltro-client/veltro-launcher/state.json";
const std::string kLog = "/home/me/.veltro-client/veltro-launcher/veltro.log";

void linuxMachine() {
  fake::reset();
  world().makeLinux();
  world().executables = {kNode, kBrowser};
  world().files[kNode] = "";
  world().files[kBrowser] = "";
}

TEST(Commands, ALaterStartHandsItsCommandOverOrActsAlone) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool launcherRuns;
    std::vector<std::pair<std::string, std::string>> handedOver;
    std::vector<std::string> boxes;
    bool becomesTheLauncher; // takes the lock and runs the tray
  };
  const std::string none = "Veltro 状态：未运行\n日志：" + kLog;
  const std::vector<Case> cases = {
      {"--status, a launcher runs", {"--status"}, true, {{"VeltroTray", "status"}}, {}, false},
      {"--quit, a launcher runs", {"--quit"}, true, {{"VeltroTray", "quit"}}, {}, false},
      {"--open, a launcher runs", {"--open"}, true, {{"VeltroTray", "open"}}, {}, false},
      {"any case, the last one counts", {"--QUIT", "--Status"}, true, {{"VeltroTray", "status"}}, {}, false},
      {"--status, none runs", {"--status"}, false, {}, {none}, false},
      {"--quit, none runs", {"--quit"}, false, {}, {}, false},
      {"--open, none runs: it becomes the launcher", {"--open"}, false, {}, {}, true},
      {"unknown commands are ignored", {"--status=1", "--stop"}, false, {}, {}, true},
  };
  for (const auto &c : cases) {
    linuxMachine();
    for (const auto &arg : c.args)
      world().argv.push_back(arg);
    world().mutexExists = c.launcherRuns;
    EXPECT_EQ(veltroMain(*world().conventions), 0) << c.name;
    EXPECT_EQ(world().handedOver, c.handedOver) << c.name;
    EXPECT_EQ(world().trayRunning, c.becomesTheLauncher) << c.name;
    EXPECT_EQ(world().mutexNames.size(),
              c.becomesTheLauncher || c.args == std::vector<std::string>{"--open"} ? 1u : 0u)
        << c.name << ": Status and Quit never take the lock";
    EXPECT_EQ(world().spawnsOf(kNode).size(), c.becomesTheLauncher ? 1u : 0u) << c.name;
    if (c.becomesTheLauncher)
      continue; // a launcher like any other from here on (its service never answers here)
    std::vector<std::string> boxes;
    for (const auto &box : world().boxes)
      boxes.push_back(box.text);
    EXPECT_EQ(boxes, c.boxes) << c.name;
    EXPECT_TRUE(world().spawnsOf(kBrowser).empty()) << c.name << ": no page opened by this start";
  }
}

// What the running launcher does with each command: what its menu entry does.
TEST(Commands, TheRunningLauncherDoesWhatTheMenuEntryDoes) {
  linuxMachine();
  fake::start({"--autostart"});
  onReady(launcher());
  ASSERT_TRUE(world().onCommand) << "commands are taken once the tray is ready";
  const std::int64_t service = world().children.at(0).pid;
  fake::serviceUp(kState, service, 51234);

  world().onCommand("open");
  ASSERT_EQ(world().spawnsOf(kBrowser).size(), 1u);
  EXPECT_EQ(world().spawnsOf(kBrowser)[0]->spawn.args.at(0), "--app=http://127.0.0.1:51234/");

  world().onCommand("status");
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text,
            "Veltro 状态：运行中（PID " + std::to_string(service) + "，端口 51234）\n日志：" + kLog);

  world().onCommand("reboot");
  EXPECT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().spawnsOf(kBrowser).size(), 1u);
  EXPECT_EQ(world().trayQuits, 0);

  world().onCommand("quit");
  EXPECT_EQ(world().trayQuits, 1);
  EXPECT_FALSE(world().running(service));
  EXPECT_FALSE(world().files.count(kState));
}

// Windows keeps its rule: every other argument is ignored, so a second start opens the page.
TEST(Commands, WindowsTakesNone) {
  fake::reset();
  world().argv.push_back("--quit");
  world().mutexExists = true;
  fake::serviceUp("C:\\Users\\me\\.veltro-client\\veltro-launcher\\state.json", 4242, 51234);
  EXPECT_EQ(veltroMain(*world().conventions), 0);
  EXPECT_TRUE(world().handedOver.empty());
  EXPECT_EQ(world().children.size(), 1u) << "the page opened, as by any second start";
}

} // namespace
