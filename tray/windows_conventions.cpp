// The launcher's conventions on Windows: backslash paths, %USERPROFILE%, a mutex of the logon
// session, resources\node\*.exe, Edge with a profile of its own or rundll32, taskkill.
#include "conventions.h"

#include "cmdline.h"
#include "os_windows.h"
#include "page.h"
#include "paths.h"
#include "startup.h"
#include "tray_text.h"

namespace veltro {

namespace {

// resourcesDir\node\<name>.exe
std::string runtimeNamed(const StartupValues &startup, std::string_view name) {
  return veltro::joinPath({startup.resourcesDir, "node", std::string(name) + ".exe"});
}

// The first msedge.exe under ProgramFiles(x86), ProgramFiles or LOCALAPPDATA; "" when none.
std::string findEdge() {
  for (const char *variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    // An unset or relative value would make the candidate relative to the current directory.
    const std::string base = os::getEnv(variable).value_or("");
    if (!veltro::isAbsolutePath(base))
      continue;
    std::string candidate = veltro::joinPath({base, "Microsoft", "Edge", "Application", "msedge.exe"});
    if (os::fileExists(candidate))
      return candidate;
  }
  return {};
}

// The folder that holds Edge's profile: LOCALAPPDATA, or the user's Local AppData folder when that
// is unset, empty or relative (a relative profile would follow the working directory, which is
// often System32 at logon). "" when neither is an absolute path.
std::string profileRoot() {
  std::string root = os::getEnv("LOCALAPPDATA").value_or("");
  if (!veltro::isAbsolutePath(root))
    root = os::windows::localAppDataFolder();
  return veltro::isAbsolutePath(root) ? root : "";
}

class WindowsConventions final : public Conventions {
public:
  std::string joinPath(std::initializer_list<std::string_view> elements) const override {
    return veltro::joinPath(elements);
  }
  std::string parentDir(std::string_view path) const override { return veltro::parentDir(path); }
  bool isAbsolutePath(std::string_view path) const override { return veltro::isAbsolutePath(path); }

  std::string profileVariable() const override { return "USERPROFILE"; }
  // "Local\": the logon session's namespace, so that other users and sessions have their own.
  std::string lockName(const brandCfg &brand) const override { return "Local\\" + brand.WinMutex; }

  // Only an .exe is taken from PATH: a script of the same name found first (taskkill.bat,
  // rundll32.cmd) would run through cmd.exe with the page's address as its input.
  std::string findProgram(std::string_view name) const override {
    return searchPath(name, os::getEnv("PATH").value_or(""), os::isProgramFile);
  }

  std::string runtime(const StartupValues &startup) const override {
    const std::string helper = runtimeNamed(startup, startup.brand.HelperName);
    return os::fileExists(helper) ? helper : runtimeNamed(startup, "node");
  }
  std::vector<std::string> childEnvironment(const std::vector<std::string> &environment,
                                            std::string_view exePath) const override {
    return veltro::childEnvironment(environment, exePath, false);
  }
  // The image is one of the two runtimes of this install, compared as cleaned full paths.
  bool isServiceProcess(const os::ProcessFacts &process, const StartupValues &startup) const override {
    return samePath(process.image, runtimeNamed(startup, startup.brand.HelperName)) ||
           samePath(process.image, runtimeNamed(startup, "node"));
  }
  // taskkill /T /F ends each tree; where taskkill cannot be run, the launcher's own child is ended
  // through its handle.
  void endService(const std::vector<std::int64_t> &pids, const os::ProcessPtr &child,
                  const StartupValues &) const override {
    const std::string taskkill = findProgram("taskkill");
    bool ran = !taskkill.empty();
    for (const std::int64_t pid : pids) {
      if (!ran)
        break;
      std::string error;
      const auto process =
          os::spawn({taskkill, {"/T", "/F", "/PID", std::to_string(pid)}, std::nullopt, true}, error);
      if (process)
        os::wait(process);
      ran = process != nullptr;
    }
    if (!ran && child)
      os::terminate(child);
  }

  // Windows shows no other process's environment: only the state file names the service.
  std::vector<std::int64_t> leftServices(const StartupValues &) const override { return {}; }

  PageCommand pageCommand(const StartupValues &startup, const std::string &url) const override {
    const std::string edge = findEdge();
    const std::string root = edge.empty() ? "" : profileRoot();
    if (!root.empty()) {
      const std::string profile = joinPath({root, startup.brand.ProductName, "EdgeProfile"});
      return {os::Spawn{.program = edge, .args = appModeArguments(url, profile), .shown = true}};
    }
    // The system's handler for the address, as a rule the default browser; nothing is shown when it
    // cannot be started. Shown: rundll32 hands its show state to the browser it starts.
    const std::string rundll32 = findProgram("rundll32");
    if (rundll32.empty())
      return {};
    return {os::Spawn{.program = rundll32, .args = {"url.dll,FileProtocolHandler", url}, .shown = true}};
  }

  std::size_t tooltipLimit() const override { return kTooltipUnits; } // the notification area's
  std::string menuLabel(std::string_view title) const override { return veltro::menuLabel(title); }
  bool runsWithoutIcon() const override { return false; }
  bool takesCommands() const override { return false; }
};

} // namespace

const Conventions &windowsConventions() {
  static const WindowsConventions conventions;
  return conventions;
}

} // namespace veltro
