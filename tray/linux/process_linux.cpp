// Children and their ends, what /proc tells of other processes, the process tree and signals.
#include "../os.h"
#include "../os_posix.h"

#include "children.h"
#include "common/files.h"
#include "common/process.h"
#include "proc_files.h"
#include "quiet_thread.h"
#include "service_tie.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace veltro::os {

Children &children = *new Children;

void reap() {
  for (;;) {
    unsigned long spawnsBefore;
    {
      std::lock_guard guard(children.lock);
      spawnsBefore = children.spawns;
    }
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED) != 0) {
      if (errno == ECHILD) { // no child now: none can come but through a new start
        std::unique_lock guard(children.lock);
        children.changed.wait(guard, [&] { return children.spawns != spawnsBefore; });
      }
      continue;
    }
    std::lock_guard guard(children.lock);
    const auto it = children.started.find(info.si_pid);
    if (it == children.started.end())
      continue; // an orphan of the service's: collected, nothing more
    it->second->done = true;
    it->second->code = info.si_code == CLD_EXITED ? info.si_status : -1;
    if (it->second->terminal >= 0)
      close(it->second->terminal);
    it->second->terminal = -1;
    children.started.erase(it);
    children.changed.notify_all();
  }
}

ProcessPtr spawn(const Spawn &what, std::string &error) {
  std::vector<std::string> envCopy = what.env ? *what.env : environment();
  std::vector<char *> argv, envp;
  argv.push_back(const_cast<char *>(what.program.c_str()));
  for (const std::string &arg : what.args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  for (std::string &entry : envCopy)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The null device on 0/1/2 and nothing else: every other descriptor is closed in the child,
  // whatever its close-on-exec flag (a library may have opened one without it). A session of its
  // own makes the child lead a process group; no signal is blocked or ignored in it.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto process = std::make_shared<Process>();
  process->ending = std::make_shared<Ending>();
  int rc;
  if (what.endsWithLauncher) {
    onLastingThread([&] {
      rc = spawnTied(what.program.c_str(), argv.data(), envp.data(), process->ending, process->pid);
    });
  } else {
    // Held until the child is known: the reaper may collect it at once.
    std::lock_guard guard(children.lock);
    rc = posix_spawn(&process->pid, what.program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc == 0) {
      children.started[process->pid] = process->ending;
      ++children.spawns;
      children.changed.notify_all();
      if (!children.reaping) {
        children.reaping = true;
        startQuietThread(reap);
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = std::strerror(rc);
    return nullptr;
  }
  return process;
}

int wait(const ProcessPtr &process) {
  std::unique_lock guard(children.lock);
  children.changed.wait(guard, [&] { return process->ending->done; });
  return process->ending->code;
}

bool waitFor(const ProcessPtr &process, Clock::duration limit) {
  std::unique_lock guard(children.lock);
  return children.changed.wait_for(guard, limit, [&] { return process->ending->done; });
}

void terminate(const ProcessPtr &process) {
  std::lock_guard guard(children.lock);
  if (!process->ending->done) // not collected: the id is still this child's
    kill(process->pid, SIGKILL);
}

std::int64_t processId(const ProcessPtr &process) {
  return process ? process->pid : 0;
}

// A zombie, or a process of another user, shows no image: it counts as not running.
std::optional<ProcessFacts> describeProcess(std::int64_t pid) {
  if (!validPid(pid))
    return std::nullopt;
  const auto image = common::programOf(pid);
  if (!image || image->empty())
    return std::nullopt;
  return ProcessFacts{*image, procList(pid, "environ"), procList(pid, "cmdline")};
}

// ---- Process tree and signals ----------------------------------------------------------------------

namespace posix {

std::int64_t ownId() {
  return getpid();
}

std::vector<std::int64_t> childrenOf(std::int64_t parent) {
  std::vector<std::int64_t> out;
  for (const std::int64_t pid : allProcesses()) {
    // "pid (name) state ppid ...": the name may hold anything, so the fields start after its last ')'.
    const std::string stat =
        common::readRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z')
      continue;
    if (std::strtoll(stat.c_str() + close + 4, nullptr, 10) == parent)
      out.push_back(pid);
  }
  return out;
}

std::vector<std::int64_t> allProcesses() {
  std::vector<std::int64_t> out;
  DIR *proc = opendir("/proc");
  if (!proc)
    return out;
  while (const dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0')
      out.push_back(pid);
  }
  closedir(proc);
  return out;
}

void signal(std::int64_t pid, bool force) {
  if (validPid(pid))
    kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM);
}

void signalGroup(std::int64_t group, bool force) {
  if (validPid(group))
    kill(-static_cast<pid_t>(group), force ? SIGKILL : SIGTERM);
}

bool groupExists(std::int64_t group) {
  return validPid(group) && (kill(-static_cast<pid_t>(group), 0) == 0 || errno == EPERM);
}

} // namespace posix

} // namespace veltro::os
