#include "startup.h"

#include "cmdline.h"
#include "conventions.h"
#include "launcher.h"
#include "os.h"
#include "page.h"
#include "state_file.h"
#include "tray_menu.h"

#include <memory>

namespace veltro {

void loadBrand(const Conventions &conventions, StartupValues &startup) {
  const auto text = os::readFile(conventions.joinPath({startup.resourcesDir, "brand.json"}), kMaxFileBytes);
  if (text)
    loadBrandFrom(*text, startup.brand);
}

StartupValues makeStartupValues(const Conventions &conventions, const std::vector<std::string> &argv) {
  StartupValues startup;
  startup.exePath = os::executablePath();
  startup.resourcesDir = conventions.joinPath({conventions.parentDir(startup.exePath), "resources"});
  // Without an absolute own path the resources folder would be relative to the working directory:
  // whatever brand.json lies there is not ours (and veltroMain then starts nothing).
  if (conventions.isAbsolutePath(startup.exePath))
    loadBrand(conventions, startup);
  // The service's own rule: KORVI_HOME, else the profile folder joined with the data folder name.
  const std::string korviHome = os::getEnv("KORVI_HOME").value_or("");
  const std::string profile = os::getEnv(conventions.profileVariable()).value_or("");
  const std::string dataHome =
      !korviHome.empty() ? korviHome : conventions.joinPath({profile, startup.brand.DataDirName});
  startup.statePath = conventions.joinPath({dataHome, "veltro-launcher", "state.json"});
  startup.logPath = conventions.joinPath({dataHome, "veltro-launcher", startup.brand.LogFileName});
  startup.autoOpen = !hasAutostart(argv);
  if (conventions.takesCommands())
    startup.command = launcherCommand(argv);
  return startup;
}

int veltroMain(const Conventions &conventions) {
  const StartupValues values = makeStartupValues(conventions, os::arguments());
  // Without its own absolute path the launcher would take its runtime, script and brand from
  // wherever it was started (System32 at logon, the Downloads folder): it starts nothing.
  if (!conventions.isAbsolutePath(values.exePath)) {
    msgBox(values, "无法启动 " + values.brand.ProductName + " 后台服务：无法确定本程序所在的位置。");
    return 1;
  }
  const std::string lock = conventions.lockName(values.brand);
  // Status and Quit for a launcher that may not run: with none running, Status says so and Quit
  // has nothing to do; neither starts one.
  if (values.command == "status" || values.command == "quit") {
    if (!os::handOver(lock, values.command) && values.command == "status")
      msgBox(values, statusBoxText(values, "未运行"));
    return 0;
  }
  if (os::mutexAlreadyExists(lock)) {
    if (values.command == "open") {
      if (!os::handOver(lock, values.command)) // it ended meanwhile
        openUI(conventions, values, true);
    } else if (values.autoOpen) {
      openUI(conventions, values, true);
    }
    return 0;
  }
  // Built once and handed to every task. It outlives this function: tasks may still run when the
  // tray loop returns, and the process ends without tearing anything down.
  static std::unique_ptr<Launcher> running;
  running = std::make_unique<Launcher>(conventions, values);
  return runTray(*running);
}

int runTray(Launcher &launcher) {
  os::acceptQuitRequests(quitRequestName(launcher.startup.brand), [&launcher] { quit(launcher); });
  std::string error;
  if (!os::trayRun(
          launcher.menu, [&launcher] { onReady(launcher); }, error)) {
    msgBox(launcher.startup, "无法显示 " + launcher.startup.brand.ProductName + " 托盘图标：" + error);
    return 1; // nothing has been started
  }
  return 0;
}

} // namespace veltro
