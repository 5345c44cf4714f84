#include "fake_os.h"

#include "cmdline.h"
#include "os_posix.h"
#include "os_windows.h"

#include <algorithm>

namespace fake {

static World *current = nullptr;

World &world() {
  return *current;
}

void reset() {
  delete current;
  current = new World();
}

std::string World::getEnv(const std::string &name) const {
  for (const auto &[k, v] : env)
    if (k == name)
      return v;
  return {};
}

void World::setEnv(const std::string &name, const std::string &value) {
  unsetEnv(name);
  env.emplace_back(name, value);
}

void World::unsetEnv(const std::string &name) {
  std::erase_if(env, [&](const auto &kv) { return kv.first == name; });
}

const Child *World::lastSpawnOf(const std::string &program) const {
  auto all = spawnsOf(program);
  return all.empty() ? nullptr : all.back();
}

std::vector<const Child *> World::spawnsOf(const std::string &program) const {
  std::vector<const Child *> out;
  for (const Child &c : children)
    if (c.spawn.program == program)
      out.push_back(&c);
  return out;
}

void World::makeLinux() {
  conventions = &veltro::linuxConventions();
  exe = "/opt/veltro/Veltro";
  argv = {exe};
  env = {{"HOME", "/home/me"}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  files.clear();
  knownLocalAppData.clear();
}

void World::runTasks() {
  while (!tasks.empty()) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    try {
      task();
    } catch (const Blocked &) {
      // That task waits for something that never happens; the others go on.
    }
  }
}

veltro::Launcher &start(const std::vector<std::string> &extraArgs) {
  for (const auto &argument : extraArgs)
    world().argv.push_back(argument);
  const veltro::Conventions &conventions = *world().conventions;
  world().launcher = std::make_unique<veltro::Launcher>(
      conventions, veltro::makeStartupValues(conventions, veltro::os::arguments()));
  return *world().launcher;
}

veltro::Launcher &launcher() {
  return *world().launcher;
}

void serviceUp(const std::string &statePath, std::int64_t pid, std::int64_t port) {
  auto &w = world();
  w.files[statePath] = "{\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(port) +
                       ",\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/\"}";
  w.peer = [port](std::int64_t p, int) { return p == port ? Peer::Answers : Peer::Refuses; };
  // Unless it is the launcher's own child, it is a service that an earlier launcher of this install
  // started: the runtime of the install running its script, with VELTRO_APP naming the launcher.
  if (w.running(pid))
    return;
  const veltro::Conventions &conventions = *w.conventions;
  veltro::StartupValues install;
  install.exePath = w.exe;
  install.resourcesDir = conventions.joinPath({conventions.parentDir(w.exe), "resources"});
  const std::string runtime = conventions.runtime(install);
  w.processes[pid] = Process{runtime,
                             {"VELTRO_APP=" + w.exe},
                             {runtime, conventions.joinPath({install.resourcesDir, "veltro-run.mjs"})}};
}

} // namespace fake

namespace veltro::os {

using fake::world;
using namespace std::chrono_literals;

struct Process {
  size_t child; // index into world().children
};

namespace {
fake::Child &childOf(const ProcessPtr &process) {
  return world().children[process->child];
}

// A child whose time has come ends; one that was killed has ended already.
bool ended(const fake::Child &c) {
  return c.killed || (c.lifetime && world().now >= c.startedAt + *c.lifetime);
}

void end(fake::Child &c) {
  world().processes.erase(c.pid);
}

// SIGTERM ends a process unless it ignores it; SIGKILL always does.
void deliver(std::int64_t pid, bool force) {
  auto &w = world();
  const auto it = w.processes.find(pid);
  if (it == w.processes.end() || it->second.unkillable || (!force && it->second.ignoresTerm))
    return;
  w.processes.erase(it);
  for (auto &c : w.children)
    if (c.pid == pid)
      c.killed = true;
}
} // namespace

std::string executablePath() {
  return world().exe;
}
std::vector<std::string> arguments() {
  return world().argv;
}

std::optional<std::string> getEnv(const std::string &name) {
  for (const auto &[k, v] : world().env)
    if (k == name)
      return v;
  return std::nullopt;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (const auto &[k, v] : world().env)
    out.push_back(k + "=" + v);
  return out;
}

std::optional<std::string> readFile(const std::string &path, std::size_t maxBytes) {
  world().readLimits.push_back(maxBytes);
  auto it = world().files.find(path);
  if (it == world().files.end() || it->second.size() > maxBytes)
    return std::nullopt;
  return it->second;
}

bool fileExists(const std::string &path) {
  return world().files.count(path) > 0;
}

bool isProgramFile(const std::string &path) {
  if (world().conventions == &windowsConventions())
    return world().files.count(path) > 0;
  const auto &x = world().executables;
  return std::find(x.begin(), x.end(), path) != x.end();
}

void removeFile(const std::string &path) {
  world().removed.push_back(path);
  world().removedAt.push_back(world().now);
  world().files.erase(path);
}

ProcessPtr spawn(const Spawn &what, std::string &error) {
  auto &w = world();
  if (!w.files.count(what.program)) {
    error = w.spawnError.empty() ? "The system cannot find the file specified." : w.spawnError;
    return nullptr;
  }
  fake::Child c;
  c.spawn = what;
  c.pid = w.nextPid++;
  c.startedAt = w.now;
  const bool service = what.args.size() == 1 && what.args[0].ends_with("veltro-run.mjs");
  const bool taskkill = what.program.ends_with("taskkill.exe");
  if (taskkill) {
    c.lifetime = w.taskkillTakes;
  } else if (!service) {
    c.lifetime = 0s;
    c.exitCode = w.exitCodes.count(what.program) ? w.exitCodes[what.program] : 0;
  } else if (!w.serviceLifetimes.empty()) {
    c.lifetime = w.serviceLifetimes.front();
    w.serviceLifetimes.pop_front();
  }
  // taskkill /T /F /PID n ends that process and its descendants at once.
  if (taskkill && what.args.size() == 4) {
    std::vector<std::int64_t> tree = {std::stoll(what.args[3])};
    for (std::size_t k = 0; k < tree.size(); ++k)
      for (const auto &[pid, p] : w.processes)
        if (p.parent == tree[k] && std::find(tree.begin(), tree.end(), pid) == tree.end())
          tree.push_back(pid);
    for (const std::int64_t pid : tree)
      deliver(pid, true);
  }
  std::vector<std::string> arguments = {what.program};
  arguments.insert(arguments.end(), what.args.begin(), what.args.end());
  w.processes[c.pid] = fake::Process{what.program, what.env ? *what.env : environment(), arguments, w.ownPid};
  w.processes[c.pid].started = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(w.now.time_since_epoch()).count());
  w.children.push_back(c);
  return std::make_shared<Process>(Process{w.children.size() - 1});
}

int wait(const ProcessPtr &process) {
  auto &w = world();
  fake::Child &c = childOf(process);
  if (!c.killed) {
    if (!c.lifetime)
      throw fake::Blocked("waiting for a child that never exits");
    w.now = std::max(w.now, c.startedAt + *c.lifetime);
  }
  end(c);
  return c.killed ? -1 : c.exitCode;
}

bool waitFor(const ProcessPtr &process, Clock::duration limit) {
  auto &w = world();
  fake::Child &c = childOf(process);
  if (ended(c)) {
    end(c);
    return true;
  }
  if (c.lifetime && c.startedAt + *c.lifetime <= w.now + limit) {
    w.now = c.startedAt + *c.lifetime;
    end(c);
    return true;
  }
  w.now += limit;
  return false;
}

void terminate(const ProcessPtr &process) {
  fake::Child &c = childOf(process);
  world().terminated.push_back(c.pid);
  c.killed = true;
  end(c);
}

std::int64_t processId(const ProcessPtr &process) {
  return childOf(process).pid;
}

std::optional<ProcessFacts> describeProcess(std::int64_t pid) {
  // A child whose lifetime is over has ended, whether or not anyone waited for it yet.
  for (auto &c : world().children)
    if (c.pid == pid && ended(c))
      end(c);
  const auto it = world().processes.find(pid);
  if (it == world().processes.end())
    return std::nullopt;
  const fake::Process &p = it->second;
  if (world().conventions == &windowsConventions())
    return ProcessFacts{p.image, {}, {}}; // Windows shows the image alone
  return ProcessFacts{p.image, p.environment, p.arguments, p.owner, p.started};
}

std::string windows::localAppDataFolder() {
  return world().knownLocalAppData;
}

std::int64_t posix::ownId() {
  return world().ownPid;
}

std::int64_t posix::ownUser() {
  return fake::kOwnUser;
}

std::vector<std::int64_t> posix::childrenOf(std::int64_t parent) {
  std::vector<std::int64_t> out;
  for (const auto &[pid, p] : world().processes)
    if (p.parent == parent)
      out.push_back(pid);
  return out;
}

std::vector<std::int64_t> posix::allProcesses() {
  std::vector<std::int64_t> out;
  for (const auto &[pid, p] : world().processes)
    out.push_back(pid);
  return out;
}

// A held process is its id and start time: a process given that id later starts later.
struct posix::Held {
  std::int64_t pid;
  std::uint64_t started;
};

namespace {
bool isHeld(const posix::HeldProcess &held) {
  const auto it = world().processes.find(held->pid);
  return it != world().processes.end() && it->second.started == held->started;
}
} // namespace

posix::HeldProcess posix::hold(std::int64_t pid) {
  describeProcess(pid); // a child whose lifetime is over has ended
  const auto it = world().processes.find(pid);
  if (it == world().processes.end())
    return nullptr;
  return std::make_shared<const Held>(Held{pid, it->second.started});
}

std::int64_t posix::heldId(const HeldProcess &process) {
  return process->pid;
}

bool posix::stillRuns(const HeldProcess &process) {
  describeProcess(process->pid);
  return isHeld(process);
}

void posix::signal(const HeldProcess &process, bool force) {
  if (!isHeld(process))
    return; // it has ended: the signal reaches nobody
  world().signals.push_back({process->pid, force, false, world().now});
  deliver(process->pid, force);
}

void posix::signalGroup(std::int64_t group, const HeldProcess &leader, bool force) {
  auto &w = world();
  if (w.running(group) && !(leader && isHeld(leader)))
    return; // the id is another process's now
  w.signals.push_back({group, force, true, w.now});
  std::vector<std::int64_t> members;
  for (const auto &[pid, p] : w.processes)
    if ((p.group ? p.group : pid) == group)
      members.push_back(pid);
  for (const std::int64_t pid : members)
    deliver(pid, force);
}

bool posix::groupExists(std::int64_t group) {
  for (const auto &[pid, p] : world().processes)
    if ((p.group ? p.group : pid) == group)
      return true;
  return false;
}

std::optional<std::string> posix::readLink(const std::string &path) {
  const auto it = world().links.find(path);
  if (it == world().links.end())
    return std::nullopt;
  return it->second;
}

void startTask(std::function<void()> task) {
  world().tasks.push_back(std::move(task));
}
Clock::time_point now() {
  return world().now;
}

void sleepFor(Clock::duration d) {
  auto &w = world();
  w.now += d;
  if (auto hook = std::move(w.duringSleep)) {
    w.duringSleep = nullptr;
    hook();
  }
}

void exitProcess(int code) {
  throw fake::Exited{code};
}

void messageBox(const std::string &text, const std::string &caption) {
  auto &w = world();
  w.boxes.push_back({text, caption, w.now});
  w.now += w.boxOpenFor; // the user reads it, then closes it
}

bool mutexAlreadyExists(const std::string &name) {
  world().mutexNames.push_back(name);
  return world().mutexExists;
}

bool handOver(const std::string &name, const std::string &command) {
  if (!world().mutexExists)
    return false;
  world().handedOver.emplace_back(name, command);
  return true;
}

void acceptCommands(std::function<void(const std::string &)> onCommand) {
  world().onCommand = std::move(onCommand);
}

void notifyUser(const std::string &title, const std::string &text) {
  world().notifications.push_back({text, title, world().now});
}

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  auto &w = world();
  w.probeLimits.push_back(limit);
  const fake::Peer met = w.peer(port, w.probes++);
  if (met == fake::Peer::Silent)
    w.now += limit; // nothing comes back: the probe gives up at its limit
  return met == fake::Peer::Answers;
}

void acceptQuitRequests(const std::string &messageName, std::function<void()> onRequest) {
  world().quitRequestName = messageName;
  world().onQuitRequest = std::move(onRequest);
  world().quitRequestsBeforeTray = !world().trayRunning;
}

bool trayRun(TrayMenu &menu, std::function<void()> onReady, std::string &error) {
  if (!world().trayWindowError.empty()) {
    error = world().trayWindowError;
    return false;
  }
  world().menu = &menu;
  world().trayRunning = true;
  startTask(std::move(onReady));
  world().runTasks();
  return true;
}

bool traySetIcon(std::span<const unsigned char> ico) {
  auto &w = world();
  w.iconAttempts.push_back(w.now);
  if (w.now < w.taskbarFrom || w.iconRemovedAfterBoxes)
    return false;
  w.icon.assign(ico.begin(), ico.end());
  return true;
}

void trayRemoveIcon() {
  auto &w = world();
  w.icon.clear();
  if (!w.iconRemovedAfterBoxes)
    w.iconRemovedAfterBoxes = w.boxes.size();
}

void traySetTooltip(const std::string &text) {
  world().tooltips.push_back(text);
}

int trayWaitClick() {
  auto &w = world();
  // Clicks made while nobody waited are lost; the next one still ahead is delivered.
  std::erase_if(w.clicks, [&](const auto &c) { return c.first < w.now; });
  if (w.clicks.empty())
    throw fake::Blocked("no more clicks");
  std::sort(w.clicks.begin(), w.clicks.end());
  const auto [at, item] = w.clicks.front();
  w.clicks.erase(w.clicks.begin());
  w.now = at;
  w.delivered.emplace_back(at, item);
  return item;
}

void trayQuit() {
  ++world().trayQuits;
}

} // namespace veltro::os
