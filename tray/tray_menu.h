// The tray's face and the two long-lived tasks: the icon, tooltip and menu (onReady), the
// readiness watch (watchReady) and the menu task (handleMenu).
#pragma once

#include <string>

namespace veltro {

struct Launcher;
struct brandCfg;

struct MenuItems {
  int open, status, quit;
};

// The menu's entries as the launcher names them (Open with the product's name, Status, then after
// a separator Quit), before the conventions write them for the system's menus.
struct MenuTitles {
  std::string open, status, quit;
};
MenuTitles menuTitles(const brandCfg &brand);

// The tray loop's ready callback: the icon and menu, the service, then the two tasks.
void onReady(Launcher &launcher);
void watchReady(Launcher &launcher);
void handleMenu(Launcher &launcher, MenuItems items);
std::string statusText(Launcher &launcher);
// A command from a later start (handed over): "open", "status" or "quit" does what its menu entry
// does; anything else nothing.
void runCommand(Launcher &launcher, const std::string &command);
// The menu's Quit: ends the service's tree, removes the state file and ends the tray loop. Also
// what a request to quit from outside runs; only the first call does anything.
void quit(Launcher &launcher);
// The registered window message that asks a running launcher to quit: `WinMutex` + "-Quit".
std::string quitRequestName(const brandCfg &brand);
// What a launcher whose icon no status area shows tells the user, once, as a notification: the
// commands are in the desktop entry's actions.
std::string noTrayNotice(const brandCfg &brand);

} // namespace veltro
