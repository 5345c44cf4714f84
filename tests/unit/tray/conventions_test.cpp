// What each system's conventions say, on every host: which process is the service (Windows: by its
// image; Linux: service_flows_test.cpp), the tray's limits and menu labels, paths and names.
#include "conventions.h"
#include "fake_os.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veltro;

namespace {

StartupValues installedAt(const Conventions &conventions, const std::string &exe, const std::string &helper) {
  StartupValues startup;
  startup.exePath = exe;
  startup.resourcesDir = conventions.joinPath({conventions.parentDir(exe), "resources"});
  startup.brand.HelperName = helper;
  return startup;
}

// Process ids are reused: an id counts as the service only when its image is one of the two
// runtimes of this install, compared as cleaned full paths (ASCII letters without case).
TEST(WindowsConventions, TheServiceByItsImage) {
  const Conventions &windows = windowsConventions();
  const StartupValues startup = installedAt(windows, "C:\\Program Files\\Veltro\\Veltro.exe", "bun");
  const std::string res = "C:\\Program Files\\Veltro\\resources";
  const std::vector<std::pair<std::string, bool>> cases = {
      {res + "\\node\\node.exe", true},
      {res + "\\node\\bun.exe", true},
      {"c:\\program files\\veltro\\RESOURCES\\node\\Node.exe", true},
      {"\\\\?\\" + res + "\\node\\node.exe", true},
      {res + "\\node\\deno.exe", false},
      {res + "\\node.exe", false},
      {"C:\\Program Files\\nodejs\\node.exe", false},
      {"C:\\Windows\\System32\\notepad.exe", false},
      {"node.exe", false},
      {"", false},
  };
  for (const auto &[image, expect] : cases)
    EXPECT_EQ(windows.isServiceProcess({image, {}, {}}, startup), expect) << image;
  // Without an executable path the resources folder is relative: no image can be the service.
  const StartupValues lost = installedAt(windows, "", "node");
  EXPECT_FALSE(windows.isServiceProcess({"resources\\node\\node.exe", {}, {}}, lost));
}

TEST(Conventions, EachSystemsOwn) {
  fake::reset(); // the launcher's own process: 1, of the user 1000, started at 0
  const Conventions &windows = windowsConventions(), &linux = linuxConventions();
  brandCfg brand;
  brand.WinMutex = "Acme/Tray";
  EXPECT_EQ(windows.lockName(brand), "Local\\Acme/Tray");
  EXPECT_EQ(linux.lockName(brand), "Acme/Tray"); // the Linux layer makes a per-user name of it
  EXPECT_EQ(windows.profileVariable(), "USERPROFILE");
  EXPECT_EQ(linux.profileVariable(), "HOME");
  EXPECT_EQ(windows.joinPath({"C:\\a", "b/", "..", "c"}), "C:\\a\\c");
  EXPECT_EQ(linux.joinPath({"/a", "b\\", "..", "c"}), "/a/c");
  EXPECT_TRUE(windows.isAbsolutePath("C:\\x") && !windows.isAbsolutePath("/x"));
  EXPECT_TRUE(linux.isAbsolutePath("/x") && !linux.isAbsolutePath("C:\\x"));
  // The notification area keeps 127 UTF-16 units of a tooltip; a panel shows it whole.
  EXPECT_EQ(windows.tooltipLimit(), 127u);
  EXPECT_EQ(linux.tooltipLimit(), std::numeric_limits<std::size_t>::max());
  // "&" marks a Win32 menu's mnemonic, "_" a dbusmenu's (and GTK's).
  EXPECT_EQ(windows.menuLabel("打开 A&B_C"), "打开 A&&B_C");
  EXPECT_EQ(linux.menuLabel("打开 A&B_C"), "打开 A&B__C");
  EXPECT_FALSE(windows.runsWithoutIcon());
  EXPECT_TRUE(linux.runsWithoutIcon());
  // Names of the environment keep their case on Linux only, where the service also carries this
  // start's token (an inherited one replaced).
  EXPECT_EQ(windows.childEnvironment({"veltro_app=x", "A=1"}, "C:\\V.exe"),
            (std::vector<std::string>{"A=1", "VELTRO_APP=C:\\V.exe"}));
  EXPECT_EQ(linux.childEnvironment({"veltro_app=x", "VELTRO_START=1000:7:1", "A=1"}, "/v"),
            (std::vector<std::string>{"veltro_app=x", "A=1", "VELTRO_START=1000:1:0", "VELTRO_APP=/v"}));
}

} // namespace
