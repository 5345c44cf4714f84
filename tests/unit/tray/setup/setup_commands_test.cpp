// The helper's commands as the installer's script runs them: their output and exit codes.
#include "fake_setup_system.h"
#include "installer/install_identity.h"
#include "installer/install_paths.h"
#include "installer/setup_commands.h"

#include <gtest/gtest.h>

using namespace veltro::setup;

namespace {

const std::string uninstaller = "Uninstall Veltro.exe";

struct Run {
  int code;
  std::string out;
};

Run run(FakeSetupSystem &system, std::vector<std::string> args) {
  Run r;
  r.code = runSetupCommand(system, args, r.out);
  return r;
}

TEST(SetupCommands, KindAndSame) {
  FakeSetupSystem system;
  system.file("D:\\Apps\\Veltro\\Uninstall Veltro.exe");
  system.file("D:\\Tool\\uninstall.exe");
  system.alias("V:\\", "D:\\Apps");
  EXPECT_EQ(run(system, {"kind", uninstaller, "D:\\Apps\\Veltro", ""}).out, "current");
  EXPECT_EQ(run(system, {"kind", uninstaller, "D:\\Tool", ""}).out, "none");
  EXPECT_EQ(run(system, {"kind", uninstaller, "D:\\Tool", "d:\\tool\\"}).out, "earlier");
  EXPECT_EQ(run(system, {"same", "V:\\Veltro", "D:\\Apps\\Veltro"}).out, "same");
  EXPECT_EQ(run(system, {"same", "D:\\Tool", "D:\\Apps\\Veltro"}).out, "different");
}

TEST(SetupCommands, ForeignNamesTheFileOrNothing) {
  FakeSetupSystem system;
  system.file("D:\\Tool\\Veltro.exe");
  system.list("C:\\Temp\\version.txt", {"Veltro.exe", "resources\\node\\node.exe"});
  EXPECT_EQ(run(system, {"foreign", uninstaller, "D:\\Tool", "", "C:\\Temp\\version.txt"}).out, "Veltro.exe");
  EXPECT_EQ(run(system, {"foreign", uninstaller, "D:\\Empty", "", "C:\\Temp\\version.txt"}).out, "");
  EXPECT_EQ(run(system, {"foreign", uninstaller, "D:\\Tool", "", "C:\\Temp\\absent.txt"}).code,
            exitListUnreadable);
}

TEST(SetupCommands, OwnWritesTheFilesToSetAside) {
  FakeSetupSystem system;
  system.file("D:\\Old\\uninstall.exe");
  system.list("D:\\Old\\installed-files.txt", {"Veltro.exe"});
  system.list("C:\\Temp\\version.txt", {"Veltro.exe", "resources\\web\\new.html"});
  const auto r =
      run(system, {"own", uninstaller, "D:\\Old", "D:\\Old", "C:\\Temp\\version.txt", "C:\\Temp\\own.txt"});
  EXPECT_EQ(r.code, exitDone);
  EXPECT_EQ(r.out, "earlier");
  EXPECT_EQ(readFileList(system, "C:\\Temp\\own.txt"),
            (std::vector<std::string>{"Veltro.exe", fileListName, "uninstall.exe"}));
  EXPECT_EQ(
      run(system, {"own", uninstaller, "D:\\Old", "", "C:\\Temp\\version.txt", "C:\\Temp\\own.txt"}).out,
      "none");
  EXPECT_EQ(readFileList(system, "C:\\Temp\\own.txt"), std::vector<std::string>{});
}

TEST(SetupCommands, RemoveSaysWhatStayed) {
  FakeSetupSystem system;
  system.file("D:\\Apps\\Veltro\\Uninstall Veltro.exe");
  system.file("D:\\Apps\\Veltro\\Veltro.exe");
  system.list("D:\\Apps\\Veltro\\installed-files.txt", {"Veltro.exe"});
  system.list("C:\\Temp\\version.txt", {"Veltro.exe"});
  system.holdOpen("D:\\Apps\\Veltro\\Veltro.exe");
  const auto r = run(system, {"remove", uninstaller, "D:\\Apps\\Veltro", "", "", "C:\\Temp\\version.txt"});
  EXPECT_EQ(r.code, exitFilesKept);
  EXPECT_EQ(r.out, "removed\r\nkept Veltro.exe");
  EXPECT_EQ(run(system, {"remove", uninstaller, "D:\\Tool", "", "", "C:\\Temp\\version.txt"}).out,
            "not ours");
}

TEST(SetupCommands, EntriesAsDigits) {
  FakeSetupSystem system;
  system.folder("D:\\Apps\\Veltro");
  system.shortcut("C:\\Start\\Veltro.lnk", "D:\\Apps\\Veltro\\Veltro.exe");
  EXPECT_EQ(run(system, {"entries", "D:\\Apps\\Veltro", "\"D:\\Apps\\Veltro\\Veltro.exe\" --autostart",
                         "D:\\Copy", "C:\\Start\\Veltro.lnk"})
                .out,
            "101");
}

TEST(SetupCommands, ReplaceThenRecover) {
  FakeSetupSystem system;
  system.file("D:\\App\\Veltro.exe", "earlier");
  system.file("D:\\App\\~new\\Veltro.exe", "new");
  system.file("D:\\App\\~new\\Uninstall Veltro.exe", "new");
  system.list("D:\\App\\~new\\installed-files.txt", {"Veltro.exe"});
  system.list("C:\\Temp\\earlier.txt", {"Veltro.exe"});
  system.holdOpen("D:\\App\\~new\\Uninstall Veltro.exe");
  const std::vector<std::string> replace{"replace",
                                         "D:\\App",
                                         "~new",
                                         "~earlier",
                                         "C:\\Temp\\earlier.txt",
                                         "D:\\App\\~new\\installed-files.txt",
                                         uninstaller};
  const auto kept = run(system, replace);
  EXPECT_EQ(kept.out, "kept Uninstall Veltro.exe");
  EXPECT_EQ(system.bytes("D:\\App\\Veltro.exe"), "earlier");
  EXPECT_EQ(run(system, {"recover", "D:\\App"}).out, "none");
}

TEST(SetupCommands, RunningLauncherNamesItsProgram) {
  FakeSetupSystem system;
  EXPECT_EQ(run(system, {"running-launcher", "VeltroTrayWindow"}).out, "");
  system.launcher(10, "D:\\App\\Veltro.exe");
  EXPECT_EQ(run(system, {"running-launcher", "VeltroTrayWindow"}).out, "D:\\App\\Veltro.exe");
}

TEST(SetupCommands, AWrongCommandLine) {
  FakeSetupSystem system;
  for (const auto &args : std::vector<std::vector<std::string>>{{}, {"kind", uninstaller}, {"erase", "D:\\"}})
    EXPECT_EQ(run(system, args).code, exitUsage);
}

} // namespace
