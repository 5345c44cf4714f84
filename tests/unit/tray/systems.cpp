#include "systems.h"

#include <algorithm>

namespace systems {

using fake::world;

const System windowsSystem{
    "Windows",
    true,
    "C:\\Apps\\Veltro\\Veltro.exe",
    "C:\\Users\\me",
    "D:\\data",
    "C:\\Apps\\Veltro\\resources\\node\\node.exe",
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Windows\\system32\\rundll32.exe",
};

const System linuxSystem{
    "Linux",   false,           "/opt/veltro/Veltro", "/home/me",
    "/data/k", "/usr/bin/node", "/usr/bin/chromium",  "/usr/bin/xdg-open",
};

std::string System::at(std::initializer_list<std::string_view> parts) const {
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty())
      out += windows ? '\\' : '/';
    out += part;
  }
  return out;
}

std::string System::folder() const {
  return exe.substr(0, exe.find_last_of(windows ? '\\' : '/'));
}

std::string System::bundled(std::string_view name) const {
  return at({resources(), "node", windows ? std::string(name) + ".exe" : std::string(name)});
}

std::string System::state(const std::string &dataHome) const {
  return at({dataHome.empty() ? at({home, ".veltro-client"}) : dataHome, "veltro-launcher", "state.json"});
}

std::string System::log(const std::string &dataHome, std::string_view logName) const {
  return at({dataHome.empty() ? at({home, ".veltro-client"}) : dataHome, "veltro-launcher", logName});
}

std::string System::profile(std::string_view productName) const {
  return windows ? at({home, "AppData", "Local", productName, "EdgeProfile"})
                 : at({home, ".local", "share", productName, "BrowserProfile"});
}

std::vector<std::string> System::handlerArgs(const std::string &url) const {
  if (windows)
    return {"url.dll,FileProtocolHandler", url};
  return {url};
}

std::string System::lockName(const std::string &winMutex) const {
  return windows ? "Local\\" + winMutex : winMutex;
}

void System::prepare() const {
  fake::reset();
  if (windows) {
    world().files[runtime] = "";
    return;
  }
  world().makeLinux();
  world().executables = {runtime, handler};
  world().files[runtime] = "";
  world().files[handler] = "";
}

void System::installBrowser() const {
  world().files[browser] = "";
  if (windows)
    world().setEnv("ProgramFiles(x86)", "C:\\Program Files (x86)");
  else
    world().executables.push_back(browser);
}

std::vector<std::string> Flows::boxTexts() const {
  std::vector<std::string> out;
  for (const auto &box : world().boxes)
    out.push_back(box.text);
  return out;
}

std::vector<std::string> Flows::menuLabels() const {
  std::vector<std::string> out;
  for (const auto &item : world().menu ? world().menu->items() : fake::launcher().menu.items())
    out.push_back(item.separator ? "-" : item.label);
  return out;
}

bool Flows::signalled(std::int64_t pid) const {
  return std::any_of(world().signals.begin(), world().signals.end(),
                     [&](const auto &s) { return s.pid == pid; });
}

std::string systemName(const ::testing::TestParamInfo<const System *> &info) {
  return info.param->name;
}

} // namespace systems

namespace systems {

INSTANTIATE_TEST_SUITE_P(BothSystems, Flows, ::testing::Values(&windowsSystem, &linuxSystem), systemName);
INSTANTIATE_TEST_SUITE_P(Windows, WindowsFlows, ::testing::Values(&windowsSystem), systemName);
INSTANTIATE_TEST_SUITE_P(Linux, LinuxFlows, ::testing::Values(&linuxSystem), systemName);

} // namespace systems
