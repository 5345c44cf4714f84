// Veltro, the tray launcher: start-up, the service's state and probe, the supervisor, opening the
// page, and the tray's menu and readiness watch. Plain functions over a few process-wide values.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "os.h"

namespace veltro {

struct brandCfg {
  std::string ProductName = "Veltro";
  std::string DataDirName = ".veltro-client";
  std::string LogFileName = "veltro.log";
  std::string HelperName = "node";
  std::string WinMutex = "VeltroTray";
};

struct stateRecord {
  std::int64_t Pid = 0;
  std::int64_t Port = 0;
  std::string URL;
};

// One started (or about to be started) service child.
struct BackendCommand {
  std::string program;
  std::string script;
  os::ProcessPtr process; // set once the child has started
};

// Start-up values, written by `main` before any other task exists and read-only afterwards.
extern brandCfg brand;
extern std::string exePath;
extern std::string resourcesDir;
extern std::string statePath;
extern std::string logPath;
extern bool autoOpen;

// Supervisor values shared between tasks. `supervisorLock` makes "check quitting, then start a
// child" one step against "set quitting, then collect the child to kill", so Quit never leaves an
// orphan behind.
extern std::mutex supervisorLock;
extern std::shared_ptr<BackendCommand> backendCmd;
extern std::atomic<bool> quitting;
extern os::Clock::time_point restartWindowStart; // the earliest time point: before any real time
extern int restartCount;

// The tray icon, an ICO image of seven PNG-compressed sizes (tray_icon.cpp is generated).
extern const std::span<const unsigned char> trayIcon;

// Start-up.
bool loadBrandFrom(const std::string &text, brandCfg &into); // the decoding step; false on error
void loadBrand();
void initStartupValues(const std::vector<std::string> &argv);
int veltroMain();
void onExit();

// State file and probe.
stateRecord decodeState(const std::string &text);
stateRecord readState();
bool healthy(const stateRecord &s);

// Supervisor.
void startBackend();
void waitBackend(std::shared_ptr<BackendCommand> cmd);
void stopBackend();

// Opening the page, boxes.
void openUI();
std::string findEdge();
void msgBox(const std::string &text);

// Tray.
void onReady();
std::string noTrayNotice(); // Linux: the one box when no status area shows the icon
void watchReady();
struct MenuItems {
  int open, status, quit;
};
void handleMenu(MenuItems items);
std::string statusText();
// The menu's Quit: ends the service's tree, removes the state file and ends the tray loop. Also
// what another program's quit request runs; only the first call does anything.
void quit();
// The registered window message that asks a running launcher to quit: `WinMutex` + "-Quit".
std::string quitRequestName();

// Back to the initial values (tests run many launcher lives in one process).
void resetForTests();

} // namespace veltro
