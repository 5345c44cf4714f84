// Ending the launchers of one install: only those whose program is its Veltro.exe (under any
// spelling), asked until they end, for at most the wait.
#include "fake_setup_system.h"
#include "installer/launchers.h"

#include <gtest/gtest.h>

using namespace veltro::setup;

namespace {

const std::string dir = "D:\\Apps\\Veltro";

// Every test in this file passes the same two names, with a default wait of 60000 ms.
LaunchersEnded end(FakeSetupSystem &system, int waitMs = 60000) {
  return endLaunchersOf(system, dir, "VeltroTrayWindow", "VeltroTray-Quit", waitMs);
}

FakeSetupSystem withInstalls() {
  FakeSetupSystem system;
  system.file(dir + "\\Veltro.exe");
  system.file("D:\\Copy\\Veltro.exe");
  system.alias("V:\\", "D:\\Apps");
  return system;
}

TEST(EndLaunchersOf, OnlyTheInstallsOwnUnderAnySpelling) {
  auto system = withInstalls();
  system.launcher(10, dir + "\\Veltro.exe");
  system.launcher(11, "v:\\VELTRO\\Veltro.exe");
  system.launcher(20, "D:\\Copy\\Veltro.exe");
  system.launcher(21, "D:\\Apps\\Veltro.exe");
  const auto ended = end(system);
  EXPECT_TRUE(ended.ended);
  EXPECT_EQ(ended.asked, 2);
  EXPECT_TRUE(system.ended(10));
  EXPECT_TRUE(system.ended(11));
  EXPECT_EQ(system.asked(20), 0);
  EXPECT_FALSE(system.ended(20));
  EXPECT_FALSE(system.ended(21));
}

TEST(EndLaunchersOf, AskedAgainUntilItEnds) {
  auto system = withInstalls();
  // It ends only at the third ask. The expected total sleep between asks is 500 ms.
  system.launcher(10, dir + "\\Veltro.exe", 3); // a box of its own held it at first
  EXPECT_TRUE(end(system).ended);
  EXPECT_EQ(system.asked(10), 3);
  EXPECT_EQ(system.slept(), 500);
}

TEST(EndLaunchersOf, OneThatDoesNotEndFailsAfterTheWait) {
  auto system = withInstalls();
  // A launcher with 0 never ends, so the whole 1000 ms wait is spent. asked stays 1, so it counts
  // launchers, not asks.
  system.launcher(10, dir + "\\Veltro.exe", 0);
  const auto ended = end(system, 1000);
  EXPECT_FALSE(ended.ended);
  EXPECT_EQ(ended.asked, 1);
  EXPECT_EQ(system.slept(), 1000);
}

TEST(EndLaunchersOf, NoneRunningOrNoProgramInTheFolder) {
  auto system = withInstalls();
  EXPECT_EQ(end(system).asked, 0);
  // D:\Empty holds no Veltro.exe, so a launcher naming it is not asked, and with none to ask,
  // ended is true.
  system.launcher(10, "D:\\Empty\\Veltro.exe");
  const auto ended = endLaunchersOf(system, "D:\\Empty", "VeltroTrayWindow", "VeltroTray-Quit", 60000);
  EXPECT_TRUE(ended.ended);
  EXPECT_EQ(system.asked(10), 0);
}

TEST(EndLaunchersOf, AProgramThatCannotBeReadIsNotTakenForOurs) {
  auto system = withInstalls();
  // The false marks a launcher whose program path cannot be read. Such a launcher is neither asked
  // nor ended.
  system.launcher(10, dir + "\\Veltro.exe", 1, false);
  EXPECT_EQ(end(system).asked, 0);
  EXPECT_FALSE(system.ended(10));
}

} // namespace
