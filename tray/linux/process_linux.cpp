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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace veltro::os {

Children &children() {
  static Children &registry = *new Children;
  return registry;
}

void reap() {
  for (;;) {
    unsigned long spawnsBefore;
    {
      std::lock_guard guard(children().lock);
      spawnsBefore = children().spawns;
    }
    // Seen first and collected under the lock, so that a child is never collected (and its id
    // free for reuse) while a start that has the lock still looks at it.
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == ECHILD) { // no child now: none can come but through a new start
        std::unique_lock guard(children().lock);
        children().changed.wait(guard, [&] { return children().spawns != spawnsBefore; });
      }
      continue;
    }
    std::lock_guard guard(children().lock);
    const auto it = children().started.find(info.si_pid);
    // A child tied to the launcher leads its group: what it leaves in it is hung up, as a terminal
    // hangs up a session, while the uncollected child still holds the group's id.
    if (it != children().started.end() && it->second->tied) {
      kill(-info.si_pid, SIGHUP);
      kill(-info.si_pid, SIGCONT);
    }
    siginfo_t collected{};
    waitid(P_PID, static_cast<id_t>(info.si_pid), &collected, WEXITED);
    if (it == children().started.end())
      continue; // an orphan of the service's, or a keeper: collected, nothing more
    it->second->done = true;
    it->second->code = info.si_code == CLD_EXITED ? info.si_status : -1;
    if (it->second->tie >= 0)
      close(it->second->tie);
    it->second->tie = -1;
    children().started.erase(it);
    children().changed.notify_all();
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
    std::lock_guard guard(children().lock);
    rc = posix_spawn(&process->pid, what.program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc == 0) {
      children().started[process->pid] = process->ending;
      ++children().spawns;
      children().changed.notify_all();
      if (!children().reaping) {
        children().reaping = true;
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
  std::unique_lock guard(children().lock);
  children().changed.wait(guard, [&] { return process->ending->done; });
  return process->ending->code;
}

bool waitFor(const ProcessPtr &process, Clock::duration limit) {
  std::unique_lock guard(children().lock);
  return children().changed.wait_for(guard, limit, [&] { return process->ending->done; });
}

void terminate(const ProcessPtr &process) {
  std::lock_guard guard(children().lock);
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
  const auto stat = procStat(pid);
  if (!stat || stat->state == 'Z')
    return std::nullopt;
  return ProcessFacts{*image, procList(pid, "environ"), procList(pid, "cmdline"), procOwner(pid),
                      stat->startTime};
}

// ---- Process tree and signals ----------------------------------------------------------------------

namespace posix {

std::int64_t ownId() {
  return getpid();
}

std::int64_t ownUser() {
  return getuid();
}

std::vector<std::int64_t> childrenOf(std::int64_t parent) {
  std::vector<std::int64_t> out;
  for (const std::int64_t pid : allProcesses())
    if (const auto stat = procStat(pid); stat && stat->state != 'Z' && stat->parent == parent)
      out.push_back(pid);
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

// A pidfd where the kernel has them (5.3 and later); else the id and the start time, checked again
// before each signal.
struct Held {
  std::int64_t pid = 0;
  int fd = -1;
  std::uint64_t started = 0;
  Held() = default;
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ~Held() {
    if (fd >= 0)
      close(fd);
  }
};

namespace {
int signalNumber(bool force) {
  return force ? SIGKILL : SIGTERM;
}

// Whether the id is still the held process's (a zombie included): signal 0 through its pidfd.
bool hasItsId(const Held &held) {
  if (held.fd >= 0)
    return syscall(SYS_pidfd_send_signal, held.fd, 0, nullptr, 0) == 0 || errno == EPERM;
  const auto stat = procStat(held.pid);
  return stat && stat->startTime == held.started;
}
} // namespace

HeldProcess hold(std::int64_t pid) {
  if (!validPid(pid))
    return nullptr;
  auto held = std::make_shared<Held>();
  held->pid = pid;
  held->fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (held->fd < 0 && errno == ESRCH)
    return nullptr;
  const auto stat = procStat(pid);
  if (held->fd < 0 && !stat)
    return nullptr;
  held->started = stat ? stat->startTime : 0;
  return held;
}

std::int64_t heldId(const HeldProcess &process) {
  return process->pid;
}

bool stillRuns(const HeldProcess &process) {
  if (!hasItsId(*process))
    return false;
  const auto stat = procStat(process->pid);
  return stat && stat->state != 'Z';
}

void signal(const HeldProcess &process, bool force) {
  if (process->fd >= 0)
    syscall(SYS_pidfd_send_signal, process->fd, signalNumber(force), nullptr, 0);
  else if (hasItsId(*process))
    kill(static_cast<pid_t>(process->pid), signalNumber(force));
}

void signalGroup(std::int64_t group, const HeldProcess &leader, bool force) {
  if (!validPid(group))
    return;
  const bool leadersId = leader && heldId(leader) == group && hasItsId(*leader);
  if (!leadersId && (kill(static_cast<pid_t>(group), 0) == 0 || errno == EPERM))
    return; // another process has the id now: a group of that id would be its
  kill(-static_cast<pid_t>(group), signalNumber(force));
}

bool groupExists(std::int64_t group) {
  return validPid(group) && (kill(-static_cast<pid_t>(group), 0) == 0 || errno == EPERM);
}

} // namespace posix

} // namespace veltro::os
