#include "supervisor.h"

#include "budgets.h"
#include "conventions.h"
#include "page.h"
#include "startup.h"

#include <algorithm>

namespace veltro {

using namespace std::chrono_literals;

namespace {
// How long a service that Quit has ended may take to disappear before its state file is kept.
constexpr auto kGoneWait = 3s;
constexpr auto kGonePoll = 100ms;
} // namespace

void Supervisor::startBackend() {
  auto cmd = std::make_shared<BackendCommand>();
  cmd->program = conventions.runtime(startup);
  cmd->script = conventions.joinPath({startup.resourcesDir, "veltro-run.mjs"});

  std::string error;
  {
    std::lock_guard guard(lock);
    if (quitting)
      return; // Quit came first: nothing may start any more
    backendCmd = cmd;
    os::Spawn service{
        cmd->program, {cmd->script}, conventions.childEnvironment(os::environment(), startup.exePath), true};
    service.endsWithLauncher = true;
    cmd->process = os::spawn(service, error);
  }
  if (!cmd->process) {
    os::trayRemoveIcon(); // the launcher ends: no icon may stay behind it
    msgBox(startup, "无法启动 " + startup.brand.ProductName + " 后台服务：" + error);
    os::exitProcess(1);
  }
  os::startTask([this, cmd] { waitBackend(cmd); });
}

void Supervisor::waitBackend(std::shared_ptr<BackendCommand> cmd) {
  os::wait(cmd->process);
  {
    std::lock_guard guard(lock);
    if (backendCmd == cmd)
      backendCmd.reset();
    if (quitting)
      return;
  }
  const auto now = os::now();
  if (now > restartWindowStart + kRestartWindow) {
    restartWindowStart = now;
    restartCount = 0;
  }
  if (restartCount >= kRestartLimit)
    return; // given up; the tray stays
  ++restartCount;
  os::sleepFor(kRestartPause);
  startBackend(); // looks at quitting again: a Quit during the pause starts nothing
}

void Supervisor::stopBackend() {
  const std::int64_t statePid = readState(startup).Pid;
  os::ProcessPtr child;
  {
    std::lock_guard guard(lock);
    if (backendCmd)
      child = backendCmd->process;
  }
  const std::int64_t childPid = child ? os::processId(child) : 0;
  // The state file may be stale and its id reused by another program: that id is ended only when
  // it is this launcher's service.
  const bool stateNamesOurs = isOurService(statePid);
  std::vector<std::int64_t> pids;
  if (stateNamesOurs)
    pids.push_back(statePid);
  if (childPid > 0)
    pids.push_back(childPid);
  if (!pids.empty())
    conventions.endService(pids, child, startup);
  // The state file is the only record of the service: it goes when the service it names is gone,
  // or was never this launcher's, so that a service that could not be ended is found again.
  const auto giveUp = os::now() + kGoneWait;
  bool alive = stateNamesOurs;
  while (alive && (alive = isOurService(statePid)) && os::now() < giveUp)
    os::sleepFor(kGonePoll);
  if (!alive)
    os::removeFile(startup.statePath);
}

void Supervisor::endLeftServices() {
  const std::vector<std::int64_t> left = conventions.leftServices(startup);
  if (!left.empty())
    conventions.endService(left, nullptr, startup);
}

bool Supervisor::hasCommand() {
  std::lock_guard guard(lock);
  return backendCmd != nullptr;
}

bool Supervisor::beginQuit() {
  std::lock_guard guard(lock);
  if (quitting)
    return false;
  quitting = true;
  return true;
}

bool Supervisor::isQuitting() {
  std::lock_guard guard(lock);
  return quitting;
}

bool Supervisor::isOurService(std::int64_t pid) {
  if (pid <= 0)
    return false;
  os::ProcessPtr child;
  {
    std::lock_guard guard(lock);
    if (backendCmd)
      child = backendCmd->process;
  }
  // The launcher's own child, while it runs (its id is not reused before it has been waited for).
  if (child && os::processId(child) == pid && !os::waitFor(child, os::Clock::duration::zero()))
    return true;
  const auto process = os::describeProcess(pid);
  return process && conventions.isServiceProcess(*process, startup);
}

bool Supervisor::serviceAnswers(const StateRecord &state) {
  return !state.URL.empty() && isOurService(state.Pid) && healthy(state);
}

} // namespace veltro
