// The launcher's operating-system layer on Linux: files, processes and their tree, the one-instance
// lock, signals. Boxes are in box_linux.cpp, the tray in tray_linux.cpp.
#include "../os.h"
#include "../os_posix.h"

#include "../probe.h"
#include "common/files.h"
#include "common/process.h"
#include "quiet_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern char **environ;

namespace veltro::os {

namespace {
std::optional<std::string> readLinkText(const std::string &path) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0)
      return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size())
      return buffer.substr(0, static_cast<size_t>(n));
    if (buffer.size() >= 65536)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// NUL-separated texts, as /proc shows a process's arguments and environment.
std::vector<std::string> splitNul(const std::string &all) {
  std::vector<std::string> out;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return out;
}

std::vector<std::string> procList(std::int64_t pid, const char *what) {
  return splitNul(common::readRegularFile("/proc/" + std::to_string(pid) + "/" + what, 4 << 20).value_or(""));
}

bool validPid(std::int64_t pid) {
  return pid > 0 && pid <= 0x7FFFFFFF;
}
} // namespace

std::string executablePath() {
  return common::ownProgram().value_or("");
}

std::vector<std::string> arguments() {
  return procList(getpid(), "cmdline");
}

std::optional<std::string> getEnv(const std::string &name) {
  if (const char *value = std::getenv(name.c_str()))
    return std::string(value);
  return std::nullopt;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char **entry = environ; entry && *entry; ++entry)
    out.emplace_back(*entry);
  return out;
}

std::optional<std::string> readFile(const std::string &path, std::size_t maxBytes) {
  return common::readRegularFile(path, maxBytes);
}

bool fileExists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool isProgramFile(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

void removeFile(const std::string &path) {
  unlink(path.c_str());
}

// ---- Children ------------------------------------------------------------------------------------
//
// One reaper collects every child that ends: those the launcher started, and those that came to it
// as the child subreaper of what it started (main_linux.cpp), which nobody else would collect. A
// started child's end is handed to whoever waits for it.

namespace {
struct Ending {
  bool done = false;
  int code = -1; // the exit code; -1 when a signal ended it
};

struct Children {
  std::mutex lock; // everything here
  std::condition_variable changed;
  std::map<pid_t, std::shared_ptr<Ending>> started; // started and not yet collected
  unsigned long spawns = 0;                         // how many were started, ever
  bool reaping = false;                             // the reaper runs
};
// Never destroyed: the reaper waits on it for the life of the process.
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
    children.started.erase(it);
    children.changed.notify_all();
  }
}
} // namespace

struct Process {
  pid_t pid = 0;
  std::shared_ptr<Ending> ending;
};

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
  {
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

void exitProcess(int code) {
  _exit(code);
}

// ---- Process tree and signals ----------------------------------------------------------------------

namespace posix {

std::int64_t ownId() {
  return getpid();
}

std::vector<std::int64_t> childrenOf(std::int64_t parent) {
  std::vector<std::int64_t> out;
  DIR *proc = opendir("/proc");
  if (!proc)
    return out;
  while (const dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0')
      continue;
    // "pid (name) state ppid ...": the name may hold anything, so the fields start after its last ')'.
    const std::string stat =
        common::readRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z')
      continue;
    if (std::strtoll(stat.c_str() + close + 4, nullptr, 10) == parent)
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

std::optional<std::string> readLink(const std::string &path) {
  return readLinkText(path);
}

} // namespace posix

// ---- One instance per user -------------------------------------------------------------------------

namespace {
// A name for an abstract socket: '/', '%' and NUL are written as %2F, %25 and %00, so that names
// of different brands cannot clash.
std::string escapedName(const std::string &name) {
  std::string out;
  for (const char c : name) {
    if (c == '/')
      out += "%2F";
    else if (c == '%')
      out += "%25";
    else if (c == '\0')
      out += "%00";
    else
      out += c;
  }
  return out;
}

sockaddr_un abstractAddress(const std::string &id, socklen_t &length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t n = std::min(id.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, id.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

enum class Holder { Me, SameUser, OtherUser };

// The user whose socket holds the name: the credentials its listener was made with. A socket that
// does not listen, or whose queue is full, belongs to no launcher: another user's.
std::optional<uid_t> holderOf(const std::string &id) {
  socklen_t length;
  const sockaddr_un address = abstractAddress(id, length);
  // A launcher that has just bound the name listens a moment later.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return std::nullopt;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    const int failure = errno;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool known = connected && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    close(fd);
    if (known)
      return credentials.uid;
    if (failure != ECONNREFUSED)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

Holder claim(const std::string &id) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Holder::Me; // no lock to be had: run rather than not at all
  socklen_t length;
  const sockaddr_un address = abstractAddress(id, length);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && listen(fd, 8) == 0) {
    // Held until the process ends, however it ends. Later starts connect to learn whose it is;
    // their connections are taken and closed, so that the queue never fills.
    startQuietThread([fd] {
      for (;;) {
        const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0)
          close(peer);
        else if (errno != EINTR && errno != ECONNABORTED)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    return Holder::Me;
  }
  const bool taken = errno == EADDRINUSE;
  close(fd);
  if (!taken)
    return Holder::Me;
  const auto holder = holderOf(id);
  return holder && *holder == getuid() ? Holder::SameUser : Holder::OtherUser;
}
} // namespace

// The abstract socket "<name>-<uid>": one name for every start of this user, whatever its
// environment, freed by the kernel when the process ends. A name that another user took first is
// not ours: the next one ("<name>-<uid>-1", ...) is tried, the same sequence for every start.
bool mutexAlreadyExists(const std::string &name) {
  const std::string base = escapedName(name).substr(0, 80) + "-" + std::to_string(getuid());
  for (int k = 0; k < 16; ++k) {
    switch (claim(k == 0 ? base : base + "-" + std::to_string(k))) {
    case Holder::Me:
      return false;
    case Holder::SameUser:
      return true;
    case Holder::OtherUser:
      break;
    }
  }
  return false; // every name is someone else's: run rather than not at all
}

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  return probeHttp(port, limit);
}

// SIGTERM (a plain kill, the session ending), SIGHUP (the terminal or session gone) and SIGINT
// (Ctrl-C) run Quit's clean-up. Blocked in every thread (threads made after this inherit it) and
// taken by one thread of their own, so that no handler runs inside other code.
void acceptQuitRequests(const std::string &, std::function<void()> onRequest) {
  sigset_t requests;
  sigemptyset(&requests);
  for (const int signo : {SIGTERM, SIGHUP, SIGINT})
    sigaddset(&requests, signo);
  pthread_sigmask(SIG_BLOCK, &requests, nullptr);
  std::thread([requests, onRequest = std::move(onRequest)] {
    bool taken = false;
    for (;;) {
      int signo = 0;
      if (sigwait(&requests, &signo) != 0 || taken)
        continue; // later ones find the launcher on its way out
      taken = true;
      onRequest();
    }
  }).detach();
}

} // namespace veltro::os
