// Start-up: the values that every task reads, and the entry point.
#pragma once

#include "brand.h"

#include <string>
#include <vector>

namespace veltro {

class Conventions;

// Set once by `main` on its own thread before any other task exists, then handed to the tasks,
// which read them without a lock: nothing writes them again.
struct StartupValues {
  brandCfg brand;
  std::string exePath;      // as the system reports it; "" when it cannot tell
  std::string resourcesDir; // "resources" beside exePath
  std::string statePath;    // the data home's veltro-launcher/state.json
  std::string logPath;      // the data home's veltro-launcher/<LogFileName>
  bool autoOpen = true;     // open the page without being asked; cleared by --autostart
  std::string command;      // "open", "status", "quit" for the running launcher; "" (launcherCommand)
};

// brand.json beside the executable applied to `startup.brand`; a file that cannot be read or
// decoded changes nothing.
void loadBrand(const Conventions &conventions, StartupValues &startup);
// The start-up values from the system and the program's arguments `argv`.
StartupValues makeStartupValues(const Conventions &conventions, const std::vector<std::string> &argv);

// The launcher: a second instance opens the page and ends; the first runs the tray until Quit.
// The process's exit code.
int veltroMain(const Conventions &conventions);
// The first instance: accepts requests to quit and runs the tray loop with onReady until Quit.
int runTray(struct Launcher &launcher);

} // namespace veltro
