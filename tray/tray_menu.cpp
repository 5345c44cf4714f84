#include "tray_menu.h"

#include "budgets.h"
#include "launcher.h"
#include "page.h"
#include "tray_icon.h"
#include "tray_text.h"

namespace veltro {

using namespace std::chrono_literals;

namespace {
// At logon the status area may come up after the launcher: it gets this long to show the icon.
constexpr auto kIconWait = 60s;
constexpr auto kIconRetry = 1s;

std::string tooltip(const Launcher &launcher, std::string_view suffix) {
  return trayTooltip(launcher.startup.brand.ProductName, suffix, launcher.conventions.tooltipLimit());
}

// Shows the tray icon, trying again every second while no status area shows it, for up to a minute.
bool showTrayIcon() {
  const auto giveUp = os::now() + kIconWait;
  while (!os::traySetIcon(trayIcon)) {
    if (os::now() >= giveUp)
      return false;
    os::sleepFor(kIconRetry);
  }
  return true;
}
} // namespace

MenuTitles menuTitles(const brandCfg &brand) {
  return {"打开 " + brand.ProductName, "状态", "退出"};
}

void onReady(Launcher &launcher) {
  const brandCfg &brand = launcher.startup.brand;
  if (launcher.conventions.runsWithoutIcon()) {
    // The service runs all the same; the icon shows itself once a status area appears, and the user
    // is told once if none has shown it within the minute.
    // Where the commands are instead: a notification, which blocks nothing. Not at logon
    // (--autostart), where a desktop without a status area would tell it at every start.
    os::startTask([&launcher] {
      if (!showTrayIcon() && launcher.startup.autoOpen)
        os::notifyUser(launcher.startup.brand.ProductName, noTrayNotice(launcher.startup.brand));
    });
  } else if (!showTrayIcon()) {
    // The service starts only once the icon is there: its menu is the only way to stop it.
    msgBox(launcher.startup, "无法显示 " + brand.ProductName + " 托盘图标：通知区域不可用。");
    os::exitProcess(1);
  }
  os::traySetTooltip(tooltip(launcher, ""));
  const MenuTitles titles = menuTitles(brand);
  MenuItems items{};
  items.open = launcher.menu.addItem(launcher.conventions.menuLabel(titles.open));
  items.status = launcher.menu.addItem(launcher.conventions.menuLabel(titles.status));
  launcher.menu.addSeparator();
  items.quit = launcher.menu.addItem(launcher.conventions.menuLabel(titles.quit));
  // A service of ours that answers is adopted; anything else of it that still runs (a launcher
  // before this one was killed) is ended, so that no second service runs beside it.
  if (!launcher.supervisor.serviceAnswers(readState(launcher.startup))) {
    launcher.supervisor.endLeftServices();
    launcher.supervisor.startBackend();
  }
  os::startTask([&launcher] { watchReady(launcher); });
  os::startTask([&launcher, items] { handleMenu(launcher, items); });
  os::acceptCommands([&launcher](const std::string &command) { runCommand(launcher, command); });
}

void watchReady(Launcher &launcher) {
  for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
    const StateRecord state = readState(launcher.startup);
    if (launcher.supervisor.serviceAnswers(state)) {
      os::traySetTooltip(tooltip(launcher, " · 运行中 :" + std::to_string(state.Port)));
      if (launcher.startup.autoOpen)
        openUI(launcher.conventions, launcher.startup);
      return;
    }
    os::sleepFor(kReadyInterval);
  }
  os::traySetTooltip(tooltip(launcher, " · 启动超时"));
  msgBox(launcher.startup,
         launcher.startup.brand.ProductName + " 启动超时，请查看日志：\n" + launcher.startup.logPath);
}

std::string statusText(Launcher &launcher) {
  const StateRecord state = readState(launcher.startup);
  if (launcher.supervisor.serviceAnswers(state))
    return "运行中（PID " + std::to_string(state.Pid) + "，端口 " + std::to_string(state.Port) + "）";
  return launcher.supervisor.hasCommand() ? "启动中…" : "未运行";
}

void handleMenu(Launcher &launcher, MenuItems items) {
  while (true) {
    const int id = os::trayWaitClick();
    if (id == items.open) {
      openUI(launcher.conventions, launcher.startup);
    } else if (id == items.status) {
      msgBox(launcher.startup, statusBoxText(launcher.startup, statusText(launcher)));
    } else if (id == items.quit) {
      quit(launcher);
      return;
    }
  }
}

void runCommand(Launcher &launcher, const std::string &command) {
  if (command == "open")
    openUI(launcher.conventions, launcher.startup);
  else if (command == "status")
    msgBox(launcher.startup, statusBoxText(launcher.startup, statusText(launcher)));
  else if (command == "quit")
    quit(launcher);
}

void quit(Launcher &launcher) {
  // The menu and a request from outside may come together: the first one ends everything.
  if (!launcher.supervisor.beginQuit())
    return;
  launcher.supervisor.stopBackend();
  launcher.menu.requestQuit();
  os::trayQuit();
}

std::string quitRequestName(const brandCfg &brand) {
  return brand.WinMutex + "-Quit";
}

std::string noTrayNotice(const brandCfg &brand) {
  return "找不到系统托盘，" + brand.ProductName +
         " 的图标无法显示。服务仍在后台运行；在应用程序菜单中右键点击 " + brand.ProductName +
         "，即可选择打开、状态或退出。";
}

} // namespace veltro
