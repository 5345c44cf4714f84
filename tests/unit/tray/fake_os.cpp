#include "fake_os.h"

#include "cmdline.h"
#include "launcher.h"

#include <algorithm>

namespace fake {

static World *current = nullptr;

World &world() {
  return *current;
}

void reset() {
  delete current;
  current = new World();
  veltro::resetForTests();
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
  platform = veltro::Platform::Linux;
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

void start(const std::vector<std::string> &extraArgs) {
  for (const auto &argument : extraArgs)
    world().argv.push_back(argument);
  veltro::initStartupValues(veltro::os::arguments());
}

void serviceUp(const std::string &statePath, std::int64_t pid, std::int64_t port) {
  world().files[statePath] = "{\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(port) +
                             ",\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/\"}";
  world().peer = [port](std::int64_t p, int) { return p == port ? Peer::Answers : Peer::Refuses; };
}

} // namespace fake

namespace veltro::os {

using fake::world;
using namespace std::chrono_literals;

struct Process {
  size_t child; // index into world().children
};

veltro::Platform platform() {
  return world().platform;
}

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

bool readFile(const std::string &path, std::string &out, std::size_t maxBytes) {
  world().readLimits.push_back(maxBytes);
  auto it = world().files.find(path);
  if (it == world().files.end() || it->second.size() > maxBytes)
    return false;
  out = it->second;
  return true;
}

bool fileExists(const std::string &path) {
  return world().files.count(path) > 0;
}

void removeFile(const std::string &path) {
  world().removed.push_back(path);
  world().removedAt.push_back(world().now);
  world().files.erase(path);
}

std::string localAppDataFolder() {
  return world().knownLocalAppData;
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
  } else if (!w.serviceLifetimes.empty()) {
    c.lifetime = w.serviceLifetimes.front();
    w.serviceLifetimes.pop_front();
  }
  // taskkill /T /F /PID n ends every child with that id at once, and whatever else has that id.
  if (taskkill && what.args.size() == 4) {
    for (auto &other : w.children)
      if (std::to_string(other.pid) == what.args[3])
        other.killed = true;
    std::erase_if(w.images, [&](const auto &kv) { return std::to_string(kv.first) == what.args[3]; });
  }
  w.images[c.pid] = what.program;
  w.children.push_back(c);
  return std::make_shared<Process>(Process{w.children.size() - 1});
}

void wait(const ProcessPtr &process) {
  auto &w = world();
  fake::Child &c = w.children[process->child];
  if (!c.killed) {
    if (!c.lifetime)
      throw fake::Blocked("waiting for a child that never exits");
    w.now = std::max(w.now, c.startedAt + *c.lifetime);
  }
  w.images.erase(c.pid); // it has ended
}

std::int64_t processId(const ProcessPtr &process) {
  return world().children[process->child].pid;
}

std::optional<std::string> processImage(std::int64_t pid) {
  auto it = world().images.find(pid);
  if (it == world().images.end())
    return std::nullopt;
  return it->second;
}

std::string findProgram(const std::string &name) {
  if (world().platform == veltro::Platform::Linux)
    return searchPosixPath(name, world().getEnv("PATH"), [](const std::string &p) {
      const auto &x = world().executables;
      return std::find(x.begin(), x.end(), p) != x.end();
    });
  return searchPath(name, world().getEnv("PATH"), world().getEnv("PATHEXT"),
                    [](const std::string &p) { return world().files.count(p) > 0; });
}

// A group ends on SIGTERM unless its leader ignores it; SIGKILL always ends it. The fake knows only
// the groups its children lead.
void terminateGroup(std::int64_t pid, bool force) {
  auto &w = world();
  w.signals.push_back({pid, force, w.now});
  const bool ignores = std::find(w.ignoresTerm.begin(), w.ignoresTerm.end(), pid) != w.ignoresTerm.end();
  if (force || !ignores) {
    for (auto &c : w.children)
      if (c.pid == pid)
        c.killed = true;
    w.images.erase(pid);
  }
}

bool groupAlive(std::int64_t pid) {
  return world().images.count(pid) > 0;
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

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  auto &w = world();
  w.probeLimits.push_back(limit);
  const fake::Peer met = w.peer(port, w.probes++);
  if (met == fake::Peer::Silent)
    w.now += limit; // nothing comes back: the probe gives up at its limit
  return met == fake::Peer::Answers;
}

bool trayRun(std::function<void()> onReady, std::function<void()> onExit, std::string &error) {
  if (!world().trayWindowError.empty()) {
    error = world().trayWindowError;
    return false;
  }
  world().trayRunning = true;
  startTask(std::move(onReady));
  world().runTasks();
  onExit();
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

int trayAddItem(const std::string &title, const std::string &tooltip) {
  world().items.push_back(fake::World::Item{title, tooltip});
  return static_cast<int>(world().items.size() - 1);
}

void trayAddSeparator() {
  world().items.push_back(std::nullopt);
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

void trayAcceptQuitRequests(const std::string &messageName, std::function<void()> onRequest) {
  world().quitRequestName = messageName;
  world().onQuitRequest = std::move(onRequest);
  world().quitRequestsBeforeTray = !world().trayRunning;
}

bool trayIconSeen() {
  return world().traySeen;
}

void trayQuit() {
  ++world().trayQuits;
}

} // namespace veltro::os
