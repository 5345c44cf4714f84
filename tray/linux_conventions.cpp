// The launcher's conventions on Linux: POSIX paths, $HOME, one lock per user, resources/node or the
// system's node, an app-mode browser with a profile of its own or xdg-open, and the service's whole
// tree ended with signals.
#include "conventions.h"

#include "cmdline.h"
#include "os_posix.h"
#include "page.h"
#include "posix_paths.h"
#include "startup.h"
#include "tray_text.h"

#include <algorithm>
#include <limits>

namespace veltro {

using namespace std::chrono_literals;

namespace {

// Quit: what is left of the service this long after SIGTERM gets SIGKILL.
constexpr auto kTermGrace = 3s;
constexpr auto kTermPoll = 100ms;

// The application-mode browsers, in the order they are preferred.
constexpr const char *kBrowsers[] = {"microsoft-edge",   "microsoft-edge-stable", "chromium",
                                     "chromium-browser", "google-chrome",         "google-chrome-stable"};

std::string scriptPath(const StartupValues &startup) {
  return posix::joinPath({startup.resourcesDir, "veltro-run.mjs"});
}

// The value of VELTRO_APP in an environment, as getenv would read it: the first entry of that name.
std::optional<std::string> veltroApp(const std::vector<std::string> &environment) {
  constexpr std::string_view prefix = "VELTRO_APP=";
  for (const std::string &entry : environment)
    if (entry.starts_with(prefix))
      return entry.substr(prefix.size());
  return std::nullopt;
}

// Carries what this launcher gave its service: VELTRO_APP naming this launcher.
bool carriesOurApp(const os::ProcessFacts &process, const StartupValues &startup) {
  return !startup.exePath.empty() && veltroApp(process.environment) == startup.exePath;
}

// The snap a program found on PATH belongs to: a path under /snap/ on its chain of links
// (/snap/bin/chromium is a link to the one multi-call program /usr/bin/snap); "" when none is.
std::string snapOf(const std::string &program) {
  std::string path = program;
  for (int step = 0; step < 40; ++step) {
    if (path.starts_with("/snap/")) {
      // /snap/bin/<snap>[.<app>], or /snap/<snap>/<revision>/...
      std::string_view rest = std::string_view(path).substr(6);
      if (rest.starts_with("bin/"))
        rest.remove_prefix(4);
      rest = rest.substr(0, rest.find_first_of("/."));
      return std::string(rest);
    }
    const auto target = os::posix::readLink(path);
    if (!target)
      return {};
    path = posix::isAbsolutePath(*target) ? posix::cleanPath(*target)
                                          : posix::joinPath({posix::parentDir(path), *target});
  }
  return {};
}

// The folder that holds the browser's profile. A confined snap browser may write only its own
// folders: ~/snap/<snap>/common. Others: $XDG_DATA_HOME when absolute, else ~/.local/share. "" when
// no such absolute folder can be named.
std::string profileRoot(const std::string &browser) {
  const std::string home = os::getEnv("HOME").value_or("");
  if (const std::string snap = snapOf(browser); !snap.empty())
    return posix::isAbsolutePath(home) ? posix::joinPath({home, "snap", snap, "common"}) : "";
  const std::string data = os::getEnv("XDG_DATA_HOME").value_or("");
  if (posix::isAbsolutePath(data))
    return data;
  return posix::isAbsolutePath(home) ? posix::joinPath({home, ".local", "share"}) : "";
}

bool running(std::int64_t pid) {
  return os::describeProcess(pid).has_value();
}

class LinuxConventions final : public Conventions {
public:
  std::string joinPath(std::initializer_list<std::string_view> elements) const override {
    return posix::joinPath(elements);
  }
  std::string parentDir(std::string_view path) const override { return posix::parentDir(path); }
  bool isAbsolutePath(std::string_view path) const override { return posix::isAbsolutePath(path); }

  std::string profileVariable() const override { return "HOME"; }
  // The Linux layer makes of it one lock per user of the machine, whatever the environment says.
  std::string lockName(const brandCfg &brand) const override { return brand.WinMutex; }

  // Found under the name it is started by: a multi-call program behind a link (a snap) picks its
  // job from that name.
  std::string findProgram(std::string_view name) const override {
    return searchPosixPath(name, os::getEnv("PATH").value_or(""), os::isProgramFile);
  }

  // resources/node/<helperName>, else resources/node/node, else the system's node on PATH.
  std::string runtime(const StartupValues &startup) const override {
    for (const std::string &name : {startup.brand.HelperName, std::string("node")}) {
      std::string candidate = posix::joinPath({startup.resourcesDir, "node", name});
      if (os::fileExists(candidate))
        return candidate;
    }
    return findProgram("node");
  }
  std::vector<std::string> childEnvironment(const std::vector<std::string> &environment,
                                            std::string_view exePath) const override {
    return veltro::childEnvironment(environment, exePath, true);
  }
  // With the system's node, the image tells nothing (any node of the user; "(deleted)" after an
  // upgrade; a version manager's shim): the service is the process that carries this launcher's
  // VELTRO_APP and runs this install's script.
  bool isServiceProcess(const os::ProcessFacts &process, const StartupValues &startup) const override {
    const std::string script = scriptPath(startup);
    return carriesOurApp(process, startup) &&
           std::find(process.arguments.begin() + std::min<std::size_t>(1, process.arguments.size()),
                     process.arguments.end(), script) != process.arguments.end();
  }

  // SIGTERM to each process of the service's tree and to the groups the given ones lead, SIGKILL to
  // what is left after the grace period. The tree is each given process with its descendants, and
  // whatever the service started that has since come to the launcher (it is their child
  // subreaper): its children that carry this launcher's VELTRO_APP, with theirs. Helpers in
  // sessions of their own have left the service's group, but not its tree.
  void endService(const std::vector<std::int64_t> &pids, const os::ProcessPtr &child,
                  const StartupValues &startup) const override {
    std::vector<std::int64_t> tree;
    auto contains = [&tree](std::int64_t pid) {
      return std::find(tree.begin(), tree.end(), pid) != tree.end();
    };
    auto add = [&tree, &contains](std::int64_t root) {
      std::size_t next = tree.size();
      tree.push_back(root);
      for (; next < tree.size(); ++next)
        for (const std::int64_t descendant : os::posix::childrenOf(tree[next]))
          if (!contains(descendant))
            tree.push_back(descendant);
    };
    for (const std::int64_t pid : pids)
      if (!contains(pid))
        add(pid);
    const std::int64_t childPid = child ? os::processId(child) : 0;
    for (const std::int64_t orphan : os::posix::childrenOf(os::posix::ownId())) {
      if (orphan == childPid || contains(orphan))
        continue;
      const auto process = os::describeProcess(orphan);
      if (process && carriesOurApp(*process, startup))
        add(orphan);
    }
    for (const std::int64_t pid : tree)
      os::posix::signal(pid, false);
    for (const std::int64_t pid : pids)
      os::posix::signalGroup(pid, false);
    auto anyLeft = [&] {
      return std::any_of(tree.begin(), tree.end(), running) ||
             std::any_of(pids.begin(), pids.end(), os::posix::groupExists);
    };
    const auto giveUp = os::now() + kTermGrace;
    while (anyLeft() && os::now() < giveUp)
      os::sleepFor(kTermPoll);
    for (const std::int64_t pid : tree)
      if (running(pid))
        os::posix::signal(pid, true);
    for (const std::int64_t pid : pids)
      if (os::posix::groupExists(pid))
        os::posix::signalGroup(pid, true);
  }

  // Every process that carries this launcher's VELTRO_APP: its service and what that started,
  // helpers in sessions of their own included.
  std::vector<std::int64_t> leftServices(const StartupValues &startup) const override {
    std::vector<std::int64_t> left;
    for (const std::int64_t pid : os::posix::allProcesses()) {
      if (pid == os::posix::ownId())
        continue;
      const auto process = os::describeProcess(pid);
      if (process && carriesOurApp(*process, startup))
        left.push_back(pid);
    }
    return left;
  }

  PageCommand pageCommand(const StartupValues &startup, const std::string &url) const override {
    for (const char *name : kBrowsers) {
      const std::string browser = findProgram(name);
      if (browser.empty())
        continue;
      const std::string root = profileRoot(browser);
      if (root.empty())
        break; // no profile of its own can be named: the system's handler instead
      const std::string profile = posix::joinPath({root, startup.brand.ProductName, "BrowserProfile"});
      return {os::Spawn{.program = browser, .args = appModeArguments(url, profile), .shown = true}, true};
    }
    const std::string xdgOpen = findProgram("xdg-open");
    if (xdgOpen.empty())
      return {std::nullopt, true};
    return {os::Spawn{.program = xdgOpen, .args = {url}, .shown = true}, true, true};
  }

  std::size_t tooltipLimit() const override { return std::numeric_limits<std::size_t>::max(); }
  std::string menuLabel(std::string_view title) const override { return dbusmenuLabel(title); }
  bool runsWithoutIcon() const override { return true; }
  bool takesCommands() const override { return true; }
};

} // namespace

const Conventions &linuxConventions() {
  static const LinuxConventions conventions;
  return conventions;
}

} // namespace veltro
