// The launcher's conventions on Linux: POSIX paths, $HOME, one lock per user, resources/node or the
// system's node, an app-mode browser with a profile of its own or xdg-open, and the service's whole
// tree ended with signals.
#include "conventions.h"

#include "cmdline.h"
#include "os_posix.h"
#include "page.h"
#include "posix_paths.h"
#include "start_token.h"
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

// Every user of one install shares its VELTRO_APP, and root sees every user's processes: only
// processes of the launcher's own user are ever its.
bool ownedByUs(const os::ProcessFacts &process) {
  return process.owner == os::posix::ownUser();
}

// A process of this user that carries what this launcher gives its service: VELTRO_APP naming it.
bool carriesOurApp(const os::ProcessFacts &process, const StartupValues &startup) {
  return ownedByUs(process) && !startup.exePath.empty() &&
         environmentValue(process.environment, "VELTRO_APP") == startup.exePath;
}

// This start of the launcher, as its service carries it.
StartToken ownStart() {
  const std::int64_t self = os::posix::ownId();
  const auto facts = os::describeProcess(self);
  return {os::posix::ownUser(), self, facts ? facts->startTime : 0};
}

// The start of this user's launcher that the process carries; none without a token, with one of
// another user's start, or with one of a start later than the process itself (a copied token).
std::optional<StartToken> startOf(const os::ProcessFacts &process) {
  const auto value = environmentValue(process.environment, kStartVariable);
  const auto token = value ? parseStartToken(*value) : std::nullopt;
  if (!token || token->user != os::posix::ownUser() || process.startTime < token->started)
    return std::nullopt;
  return token;
}

// Whether that start of the launcher still runs: its process, started at that time, of this user.
bool stillRunning(const StartToken &start) {
  const auto launcher = os::describeProcess(start.pid);
  return launcher && ownedByUs(*launcher) && launcher->startTime == start.started;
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
    std::vector<std::string> withStart = environment;
    withStart.push_back(std::string(kStartVariable) + "=" + formatStartToken(ownStart()));
    return veltro::childEnvironment(withStart, exePath, true);
  }
  // With the system's node, the image tells nothing (any node of the user; "(deleted)" after an
  // upgrade; a version manager's shim): the service is the process of this user that carries this
  // launcher's VELTRO_APP and runs this install's script.
  bool isServiceProcess(const os::ProcessFacts &process, const StartupValues &startup) const override {
    const std::string script = scriptPath(startup);
    return carriesOurApp(process, startup) &&
           std::find(process.arguments.begin() + std::min<std::size_t>(1, process.arguments.size()),
                     process.arguments.end(), script) != process.arguments.end();
  }

  // SIGTERM to each process of the service's tree and to the groups the given ones lead, SIGKILL to
  // what is left after the grace period. The tree is each given process with its descendants, and
  // whatever the service started that has since come to the launcher (it is their child
  // subreaper): its children that carry this start's token, with theirs. Helpers in sessions of
  // their own have left the service's group, but not its tree. Each process is held from the
  // moment it is found, so that the last signal never reaches a process given its id since.
  void endService(const std::vector<std::int64_t> &pids, const os::ProcessPtr &child,
                  const StartupValues &startup) const override {
    std::vector<os::posix::HeldProcess> tree;
    auto contains = [&tree](std::int64_t pid) {
      return std::any_of(tree.begin(), tree.end(), [pid](const os::posix::HeldProcess &held) {
        return os::posix::heldId(held) == pid;
      });
    };
    auto add = [&tree, &contains](std::int64_t root) {
      std::size_t next = tree.size();
      if (auto held = os::posix::hold(root))
        tree.push_back(std::move(held));
      for (; next < tree.size(); ++next)
        for (const std::int64_t descendant : os::posix::childrenOf(os::posix::heldId(tree[next])))
          if (!contains(descendant))
            if (auto held = os::posix::hold(descendant))
              tree.push_back(std::move(held));
    };
    std::vector<std::pair<std::int64_t, os::posix::HeldProcess>> leaders;
    for (const std::int64_t pid : pids) {
      if (!contains(pid))
        add(pid);
      const auto it = std::find_if(tree.begin(), tree.end(), [pid](const os::posix::HeldProcess &held) {
        return os::posix::heldId(held) == pid;
      });
      leaders.emplace_back(pid, it == tree.end() ? nullptr : *it);
    }
    const std::int64_t childPid = child ? os::processId(child) : 0;
    const StartToken self = ownStart();
    for (const std::int64_t orphan : os::posix::childrenOf(os::posix::ownId())) {
      if (orphan == childPid || contains(orphan))
        continue;
      const auto process = os::describeProcess(orphan);
      if (process && carriesOurApp(*process, startup) && startOf(*process) == self)
        add(orphan);
    }
    for (const auto &held : tree)
      os::posix::signal(held, false);
    for (const auto &[group, leader] : leaders)
      os::posix::signalGroup(group, leader, false);
    auto anyLeft = [&] {
      return std::any_of(tree.begin(), tree.end(), os::posix::stillRuns) ||
             std::any_of(pids.begin(), pids.end(), os::posix::groupExists);
    };
    const auto giveUp = os::now() + kTermGrace;
    while (anyLeft() && os::now() < giveUp)
      os::sleepFor(kTermPoll);
    for (const auto &held : tree)
      if (os::posix::stillRuns(held))
        os::posix::signal(held, true);
    for (const auto &[group, leader] : leaders)
      if (os::posix::groupExists(group))
        os::posix::signalGroup(group, leader, true);
  }

  // What a start of this launcher that no longer runs left: every process of this user that
  // carries this launcher's VELTRO_APP and the token of such a start, its service and what that
  // started, helpers in sessions of their own included. Another user's processes, and those of a
  // start that still runs, are never among them.
  std::vector<std::int64_t> leftServices(const StartupValues &startup) const override {
    std::vector<std::int64_t> left;
    const StartToken self = ownStart();
    for (const std::int64_t pid : os::posix::allProcesses()) {
      if (pid == self.pid)
        continue;
      const auto process = os::describeProcess(pid);
      if (!process || !carriesOurApp(*process, startup))
        continue;
      const auto start = startOf(*process);
      if (start && *start != self && !stillRunning(*start))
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
