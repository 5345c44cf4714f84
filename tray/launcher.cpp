#include "launcher.h"

#include "cmdline.h"
#include "paths.h"
#include "posix_paths.h"
#include "runtime.h"
#include "tray_text.h"
#include "web_address.h"

#include <algorithm>

namespace veltro {

using namespace std::chrono_literals;

namespace {
// brand.json and the state file are small; anything longer is not read (the state file is read
// every 500 ms for up to two minutes).
constexpr std::size_t kMaxFileBytes = 1 << 20;
// At logon the taskbar may come up after the launcher: it gets this long to take the icon.
constexpr auto kIconWait = 60s;
constexpr auto kIconRetry = 1s;
// Quit on Linux: the service's group gets this long to end after SIGTERM, then SIGKILL.
constexpr auto kTermGrace = 3s;
constexpr auto kTermPoll = 100ms;

std::string trayFailure(const std::string &reason) {
  return "无法显示 " + brand.ProductName + " 托盘图标：" + reason;
}

bool onLinux() {
  return os::platform() == Platform::Linux;
}

// Paths in the conventions of the system the launcher runs on.
std::string join(std::initializer_list<std::string_view> elements) {
  return onLinux() ? posix::joinPath(elements) : joinPath(elements);
}
std::string parentOf(std::string_view path) {
  return onLinux() ? posix::parentDir(path) : parentDir(path);
}
} // namespace

brandCfg brand;
std::string exePath;
std::string resourcesDir;
std::string statePath;
std::string logPath;
bool autoOpen = true;

std::mutex supervisorLock;
std::shared_ptr<BackendCommand> backendCmd;
std::atomic<bool> quitting{false};
os::Clock::time_point restartWindowStart = os::Clock::time_point::min();
int restartCount = 0;

void resetForTests() {
  brand = brandCfg{};
  exePath.clear();
  resourcesDir.clear();
  statePath.clear();
  logPath.clear();
  autoOpen = true;
  backendCmd.reset();
  quitting = false;
  restartWindowStart = os::Clock::time_point::min();
  restartCount = 0;
}

// ---- Start-up ---------------------------------------------------------------------------------

void loadBrand() {
  std::string text;
  if (!os::readFile(join({resourcesDir, "brand.json"}), text, kMaxFileBytes))
    return;
  loadBrandFrom(text, brand);
}

void initStartupValues(const std::vector<std::string> &argv) {
  exePath = os::executablePath();
  resourcesDir = join({parentOf(exePath), "resources"});
  loadBrand();
  // The service's own rule: KORVI_HOME, else the profile folder joined with the data folder name.
  const std::string korviHome = os::getEnv("KORVI_HOME").value_or("");
  const std::string profile = os::getEnv(onLinux() ? "HOME" : "USERPROFILE").value_or("");
  const std::string dataHome = !korviHome.empty() ? korviHome : join({profile, brand.DataDirName});
  statePath = join({dataHome, "veltro-launcher", "state.json"});
  logPath = join({dataHome, "veltro-launcher", brand.LogFileName});
  autoOpen = !hasAutostart(argv);
}

void onExit() {}

int veltroMain() {
  initStartupValues(os::arguments());
  // Windows: a mutex of the logon session; Linux: a lock of the same name for the login session.
  if (os::mutexAlreadyExists(onLinux() ? brand.WinMutex : "Local\\" + brand.WinMutex)) {
    if (autoOpen)
      openUI();
    return 0;
  }
  os::trayAcceptQuitRequests(quitRequestName(), quit);
  std::string error;
  if (!os::trayRun(onReady, onExit, error)) {
    msgBox(trayFailure(error)); // nothing has been started
    return 1;
  }
  return 0;
}

// ---- State file and probe ---------------------------------------------------------------------

stateRecord readState() {
  std::string text;
  if (!os::readFile(statePath, text, kMaxFileBytes))
    return {};
  return decodeState(text);
}

bool healthy(const stateRecord &s) {
  if (s.URL.empty())
    return false;
  return os::httpAnswers(s.Port, 2s);
}

// ---- Supervisor -------------------------------------------------------------------------------

// The node found on PATH, the last choice of runtime on Linux; "" elsewhere or when there is none.
static std::string pathRuntime() {
  return onLinux() ? os::findProgram("node") : "";
}

void startBackend() {
  const Platform platform = os::platform();
  std::string runtime = helperRuntime(resourcesDir, brand.HelperName, platform);
  if (!os::fileExists(runtime))
    runtime = nodeRuntime(resourcesDir, platform);
  if (onLinux() && !os::fileExists(runtime))
    runtime = pathRuntime(); // a build that ships no runtime uses the system's node
  auto cmd = std::make_shared<BackendCommand>();
  cmd->program = runtime;
  cmd->script = join({resourcesDir, "veltro-run.mjs"});

  std::string error;
  {
    std::lock_guard lock(supervisorLock);
    if (quitting)
      return; // Quit came first: nothing may start any more
    backendCmd = cmd;
    cmd->process = os::spawn(
        {cmd->program, {cmd->script}, childEnvironment(os::environment(), exePath, onLinux()), true}, error);
  }
  if (!cmd->process) {
    os::trayRemoveIcon(); // the launcher ends: no icon may stay behind it
    msgBox("无法启动 " + brand.ProductName + " 后台服务：" + error);
    os::exitProcess(1);
  }
  os::startTask([cmd] { waitBackend(cmd); });
}

void waitBackend(std::shared_ptr<BackendCommand> cmd) {
  os::wait(cmd->process);
  {
    std::lock_guard lock(supervisorLock);
    if (backendCmd == cmd)
      backendCmd.reset();
  }
  if (quitting)
    return;
  const auto now = os::now();
  if (now > restartWindowStart + 60s) {
    restartWindowStart = now;
    restartCount = 0;
  }
  if (restartCount >= 3)
    return; // given up; the tray stays
  ++restartCount;
  os::sleepFor(2s);
  startBackend(); // looks at quitting again: a Quit during the pause starts nothing
}

// Linux: SIGTERM to each group, SIGKILL to what is left of them after the grace period. The service
// leads a group of its own (the launcher starts it so), so what it started goes with it.
static void endGroups(const std::vector<std::int64_t> &pids) {
  std::vector<std::int64_t> ending;
  for (std::int64_t pid : pids)
    if (pid > 0 && std::find(ending.begin(), ending.end(), pid) == ending.end())
      ending.push_back(pid);
  for (std::int64_t pid : ending)
    os::terminateGroup(pid, false);
  const auto giveUp = os::now() + kTermGrace;
  auto anyAlive = [&] { return std::any_of(ending.begin(), ending.end(), os::groupAlive); };
  while (anyAlive() && os::now() < giveUp)
    os::sleepFor(kTermPoll);
  for (std::int64_t pid : ending)
    if (os::groupAlive(pid))
      os::terminateGroup(pid, true);
}

void stopBackend() {
  const std::int64_t statePid = readState().Pid;
  std::int64_t childPid = 0;
  {
    std::lock_guard lock(supervisorLock);
    if (backendCmd && backendCmd->process)
      childPid = os::processId(backendCmd->process);
  }
  // The state file may be stale and its id reused by another program: its tree is ended only when
  // it is this launcher's child or runs the service's runtime from this install.
  std::vector<std::int64_t> pids;
  if (statePid > 0 &&
      (statePid == childPid || isServiceImage(os::processImage(statePid).value_or(""), resourcesDir,
                                              brand.HelperName, os::platform(), pathRuntime())))
    pids.push_back(statePid);
  pids.push_back(childPid);
  if (onLinux()) {
    endGroups(pids);
    os::removeFile(statePath);
    return;
  }
  const std::string taskkill = os::findProgram("taskkill");
  for (std::int64_t pid : pids) {
    if (pid <= 0 || taskkill.empty())
      continue;
    std::string error;
    if (auto p = os::spawn({taskkill, {"/T", "/F", "/PID", std::to_string(pid)}, std::nullopt, true}, error))
      os::wait(p);
  }
  os::removeFile(statePath);
}

// ---- Opening the page, boxes ------------------------------------------------------------------

std::string findEdge() {
  for (const char *var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    // An unset or relative value would make the candidate relative to the current directory.
    const std::string base = os::getEnv(var).value_or("");
    if (!isAbsolutePath(base))
      continue;
    std::string candidate = joinPath({base, "Microsoft", "Edge", "Application", "msedge.exe"});
    if (os::fileExists(candidate))
      return candidate;
  }
  return {};
}

// Linux: the first application-mode browser found on PATH.
static std::string findLinuxBrowser() {
  for (const char *name : {"microsoft-edge", "microsoft-edge-stable", "chromium", "chromium-browser",
                           "google-chrome", "google-chrome-stable"}) {
    std::string found = os::findProgram(name);
    if (!found.empty())
      return found;
  }
  return {};
}

// Linux: the folder that holds the browser profile, $XDG_DATA_HOME when absolute, else
// ~/.local/share; "" when neither is an absolute path.
static std::string linuxProfileRoot() {
  const std::string data = os::getEnv("XDG_DATA_HOME").value_or("");
  if (posix::isAbsolutePath(data))
    return data;
  const std::string home = os::getEnv("HOME").value_or("");
  return posix::isAbsolutePath(home) ? posix::joinPath({home, ".local", "share"}) : "";
}

// The folder that holds Edge's profile: LOCALAPPDATA, or the user's Local AppData folder when that
// is unset, empty or relative (a relative profile would follow the working directory, which is
// often System32 at logon). "" when neither is an absolute path.
static std::string profileRoot() {
  std::string root = os::getEnv("LOCALAPPDATA").value_or("");
  if (!isAbsolutePath(root))
    root = os::localAppDataFolder();
  return isAbsolutePath(root) ? root : "";
}

void openUI() {
  const stateRecord s = readState();
  // Only a web address: the default handler would open a path as a file, or run it.
  if (!isWebAddress(s.URL)) {
    msgBox(brand.ProductName + " 还在启动中，请稍候再点「打开」。");
    return;
  }
  os::Spawn what;
  const std::string browser = onLinux() ? findLinuxBrowser() : findEdge();
  const std::string root = browser.empty() ? "" : onLinux() ? linuxProfileRoot() : profileRoot();
  if (!root.empty()) {
    const std::string profile = join({root, brand.ProductName, onLinux() ? "BrowserProfile" : "EdgeProfile"});
    what = {browser, {"--app=" + s.URL, "--user-data-dir=" + profile, "--no-first-run"}, std::nullopt, false};
  } else if (onLinux()) {
    std::string xdgOpen = os::findProgram("xdg-open");
    if (xdgOpen.empty())
      return;
    what = {xdgOpen, {s.URL}, std::nullopt, false};
  } else {
    std::string rundll32 = os::findProgram("rundll32");
    if (rundll32.empty())
      return;
    what = {rundll32, {"url.dll,FileProtocolHandler", s.URL}, std::nullopt, false};
  }
  std::string error;
  os::spawn(what, error); // not waited for; a failure shows nothing
}

void msgBox(const std::string &text) {
  os::messageBox(text, brand.ProductName);
}

// ---- Tray ------------------------------------------------------------------------------------

// Shows the tray icon, trying again every second while the notification area does not take it.
static bool showTrayIcon() {
  const auto giveUp = os::now() + kIconWait;
  while (!os::traySetIcon(trayIcon)) {
    if (os::now() >= giveUp)
      return false;
    os::sleepFor(kIconRetry);
  }
  return true;
}

std::string noTrayNotice() {
  return "找不到系统托盘，" + brand.ProductName + " 的图标暂时无法显示。服务仍在后台运行；再次启动 " +
         brand.ProductName + " 即可打开页面。";
}

void onReady() {
  // The service starts only once the icon is there: its menu is the only way to stop it.
  if (!showTrayIcon()) {
    msgBox(trayFailure("通知区域不可用。"));
    os::exitProcess(1);
  }
  // Linux: without a status area the icon waits for one to appear; the service runs all the same,
  // and the user is told once why there is no icon.
  if (onLinux() && !os::trayIconSeen())
    os::startTask([] { msgBox(noTrayNotice()); });
  os::traySetTooltip(trayTooltip(brand.ProductName, ""));
  MenuItems items{};
  items.open = os::trayAddItem("打开 " + brand.ProductName, "在窗口中打开");
  items.status = os::trayAddItem("状态", "查看运行状态");
  os::trayAddSeparator();
  items.quit = os::trayAddItem("退出", "停止 " + brand.ProductName + " 并退出");
  if (!healthy(readState()))
    startBackend();
  os::startTask(watchReady);
  os::startTask([items] { handleMenu(items); });
}

void watchReady() {
  for (int attempt = 0; attempt < 240; ++attempt) {
    const stateRecord s = readState();
    if (healthy(s)) {
      os::traySetTooltip(trayTooltip(brand.ProductName, " · 运行中 :" + std::to_string(s.Port)));
      if (autoOpen)
        openUI();
      return;
    }
    os::sleepFor(500ms);
  }
  os::traySetTooltip(trayTooltip(brand.ProductName, " · 启动超时"));
  msgBox(brand.ProductName + " 启动超时，请查看日志：\n" + logPath);
}

std::string statusText() {
  const stateRecord s = readState();
  if (healthy(s))
    return "运行中（PID " + std::to_string(s.Pid) + "，端口 " + std::to_string(s.Port) + "）";
  std::lock_guard lock(supervisorLock);
  return backendCmd ? "启动中…" : "未运行";
}

void handleMenu(MenuItems items) {
  while (true) {
    const int id = os::trayWaitClick();
    if (id == items.open) {
      openUI();
    } else if (id == items.status) {
      msgBox(brand.ProductName + " 状态：" + statusText() + "\n日志：" + logPath);
    } else if (id == items.quit) {
      quit();
      return;
    }
  }
}

void quit() {
  {
    std::lock_guard lock(supervisorLock);
    if (quitting)
      return; // the menu and a quit request may come together: the first one ends everything
    quitting = true;
  }
  stopBackend();
  os::trayQuit();
}

std::string quitRequestName() {
  return brand.WinMutex + "-Quit";
}

} // namespace veltro
