// Ending what runs an install's programs: this user's, in this session, by the identity of its
// program under any spelling; never another program, session or user; one that cannot be examined
// or ended is reported.
#include "fake_setup_system.h"
#include "installer/install_processes.h"

#include <gtest/gtest.h>

using namespace veltro::setup;

namespace {

const std::string dir = "D:\\Apps\\Veltro";
const std::vector<std::string> files{"Veltro.exe", "resources\\node\\node.exe"};

FakeSetupSystem installed() {
  FakeSetupSystem system;
  for (const auto &f : files)
    system.file(dir + "\\" + f);
  system.file("D:\\Apps\\tools\\node.exe");
  system.alias("V:\\", "D:\\Apps");
  return system;
}

TEST(EndInstalledProcesses, OnlyThisUsersOfThisSessionRunningTheInstallsFiles) {
  auto system = installed();
  system.process(10, dir + "\\resources\\node\\node.exe", 1, true);
  system.process(11, "V:\\Veltro\\resources\\node\\node.exe", 1, std::nullopt); // user read from its token
  system.process(20, "D:\\Apps\\tools\\node.exe", 1, true);                     // the user's own
  system.process(21, dir + "\\resources\\node\\node.exe", 1, false);            // another user's
  // A service of another session (a Node.js service of the system) that may not even be opened.
  system.process(22, dir + "\\resources\\node\\node.exe", 0, false, false);
  system.process(23, "C:\\Program Files\\Tool\\node.exe", 0, std::nullopt, false);
  const auto ended = endInstalledProcesses(system, dir, files);
  EXPECT_EQ(ended.ending, Ending::ended);
  EXPECT_FALSE(system.running(10));
  EXPECT_FALSE(system.running(11));
  for (std::uint32_t id : {20u, 21u, 22u, 23u})
    EXPECT_TRUE(system.running(id)) << id;
}

TEST(EndInstalledProcesses, OneOfThisSessionThatCannotBeExaminedIsNotTakenForAbsent) {
  auto system = installed();
  system.process(10, "C:\\Elsewhere\\node.exe", 1, std::nullopt, false);
  const auto ended = endInstalledProcesses(system, dir, files);
  EXPECT_EQ(ended.ending, Ending::unexamined);
  EXPECT_EQ(ended.unexamined, "node.exe");
}

TEST(EndInstalledProcesses, OneThatDoesNotEndFails) {
  auto system = installed();
  system.process(10, dir + "\\Veltro.exe", 1, true, true, false);
  EXPECT_EQ(endInstalledProcesses(system, dir, files).ending, Ending::stillRunning);
}

TEST(EndInstalledProcesses, NothingOfOursRunning) {
  auto system = installed();
  system.process(20, "D:\\Apps\\tools\\node.exe", 1, true);
  EXPECT_EQ(endInstalledProcesses(system, dir, files).ending, Ending::ended);
  EXPECT_TRUE(system.running(20));
}

} // namespace
