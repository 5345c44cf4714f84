#include "launcher.h"

#include "cmdline.h"
#include "paths.h"

namespace veltro {

using namespace std::chrono_literals;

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
  if (!os::readFile(joinPath({resourcesDir, "brand.json"}), text))
    return;
  loadBrandFrom(text, brand);
}

void initStartupValues(const std::vector<std::string> &argv) {
  exePath = os::executablePath();
  resourcesDir = joinPath({parentDir(exePath), "resources"});
  loadBrand();
  const std::string korviHome = os::getEnv("KORVI_HOME").value_or("");
  const std::string dataHome =
      !korviHome.empty() ? korviHome : joinPath({os::getEnv("USERPROFILE").value_or(""), brand.DataDirName});
  statePath = joinPath({dataHome, "veltro-launcher", "state.json"});
  logPath = joinPath({dataHome, "veltro-launcher", brand.LogFileName});
  autoOpen = !hasAutostart(argv);
}

void onExit() {}

int veltroMain() {
  initStartupValues(os::arguments());
  if (os::mutexAlreadyExists("Local\\" + brand.WinMutex)) {
    if (autoOpen)
      openUI();
    return 0;
  }
  os::trayRun(onReady, onExit);
  return 0;
}

// ---- State file and probe ---------------------------------------------------------------------

stateRecord readState() {
  std::string text;
  if (!os::readFile(statePath, text))
    return {};
  return decodeState(text);
}

bool healthy(const stateRecord &s) {
  if (s.URL.empty())
    return false;
  return os::httpAnswers(s.Port, 2s);
}

// ---- Supervisor -------------------------------------------------------------------------------

void startBackend() {
  std::string runtime = joinPath({resourcesDir, "node", brand.HelperName + ".exe"});
  if (!os::fileExists(runtime))
    runtime = joinPath({resourcesDir, "node", "node.exe"});
  auto cmd = std::make_shared<BackendCommand>();
  cmd->program = runtime;
  cmd->script = joinPath({resourcesDir, "veltro-run.mjs"});

  std::string error;
  {
    std::lock_guard lock(supervisorLock);
    if (quitting)
      return; // Quit came first: nothing may start any more
    backendCmd = cmd;
    cmd->process =
        os::spawn({cmd->program, {cmd->script}, childEnvironment(os::environment(), exePath), true}, error);
  }
  if (!cmd->process) {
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

void stopBackend() {
  std::vector<std::int64_t> pids{readState().Pid};
  {
    std::lock_guard lock(supervisorLock);
    if (backendCmd && backendCmd->process)
      pids.push_back(os::processId(backendCmd->process));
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
    // An unset variable would make the candidate relative to the current directory: skip it.
    const std::string base = os::getEnv(var).value_or("");
    if (base.empty())
      continue;
    std::string candidate = joinPath({base, "Microsoft", "Edge", "Application", "msedge.exe"});
    if (os::fileExists(candidate))
      return candidate;
  }
  return {};
}

void openUI() {
  const stateRecord s = readState();
  if (s.URL.empty()) {
    msgBox(brand.ProductName + " 还在启动中，请稍候再点「打开」。");
    return;
  }
  os::Spawn what;
  if (std::string edge = findEdge(); !edge.empty()) {
    const std::string profile =
        joinPath({os::getEnv("LOCALAPPDATA").value_or(""), brand.ProductName, "EdgeProfile"});
    what = {edge, {"--app=" + s.URL, "--user-data-dir=" + profile, "--no-first-run"}, std::nullopt, false};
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

void onReady() {
  os::traySetIcon(trayIcon);
  os::traySetTooltip(brand.ProductName);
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
      os::traySetTooltip(brand.ProductName + " · 运行中 :" + std::to_string(s.Port));
      if (autoOpen)
        openUI();
      return;
    }
    os::sleepFor(500ms);
  }
  os::traySetTooltip(brand.ProductName + " · 启动超时");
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
      {
        std::lock_guard lock(supervisorLock);
        quitting = true;
      }
      stopBackend();
      os::trayQuit();
      return;
    }
  }
}

} // namespace veltro
