// The launcher's operating-system layer on Linux: processes, files, the single-instance lock,
// process groups. Boxes are in box_linux.cpp, the status item in tray_linux.cpp.
#include "../os.h"

#include "../cmdline.h"
#include "../posix_paths.h"
#include "../probe.h"
#include "common/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char **environ;

namespace veltro::os {

Platform platform() {
  return Platform::Linux;
}

namespace {
std::string readLink(const std::string &path) {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0)
      return {};
    if (static_cast<size_t>(n) < buf.size())
      return buf.substr(0, static_cast<size_t>(n));
    if (buf.size() >= 65536)
      return {};
    buf.resize(buf.size() * 2);
  }
}
} // namespace

std::string executablePath() {
  return readLink("/proc/self/exe");
}

std::vector<std::string> arguments() {
  std::string all;
  readFile("/proc/self/cmdline", all, 1 << 20);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < all.size()) {
    const size_t end = all.find('\0', i);
    out.push_back(all.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos)
      break;
    i = end + 1;
  }
  return out;
}

std::optional<std::string> getEnv(const std::string &name) {
  if (const char *v = std::getenv(name.c_str()))
    return std::string(v);
  return std::nullopt;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char **e = environ; e && *e; ++e)
    out.emplace_back(*e);
  return out;
}

bool readFile(const std::string &path, std::string &out, std::size_t maxBytes) {
  auto text = common::readRegularFile(path, maxBytes);
  out = text ? std::move(*text) : std::string();
  return text.has_value();
}

bool fileExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void removeFile(const std::string &path) {
  unlink(path.c_str());
}

std::string localAppDataFolder() {
  return {}; // a Windows folder; the Linux profile rule lives in the launcher
}

struct Process {
  pid_t pid = 0;
  std::once_flag reaped; // waitpid runs once: in `wait`, or in the background for a dropped child
  void reap() {
    std::call_once(reaped, [this] { reapNow(pid); });
  }
  static void reapNow(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

ProcessPtr spawn(const Spawn &what, std::string &error) {
  std::vector<std::string> envCopy = what.env ? *what.env : environment();
  std::vector<char *> argv, envp;
  argv.push_back(const_cast<char *>(what.program.c_str()));
  for (const std::string &a : what.args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string &e : envCopy)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  // The null device on 0/1/2 and nothing else: every other descriptor is closed in the child,
  // whatever its close-on-exec flag (a library may have opened one without it). A session of its
  // own makes the child lead a process group, so that Quit can end what it starts with it.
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
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, what.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = std::strerror(rc);
    return nullptr;
  }
  // A child that the launcher drops without waiting for (a browser) is reaped by a thread of its
  // own, so it leaves no zombie behind.
  auto process = std::shared_ptr<Process>(new Process, [](Process *p) {
    std::call_once(p->reaped, [pid = p->pid] { std::thread([pid] { Process::reapNow(pid); }).detach(); });
    delete p;
  });
  process->pid = pid;
  return process;
}

void wait(const ProcessPtr &process) {
  if (process)
    process->reap();
}

std::int64_t processId(const ProcessPtr &process) {
  return process ? process->pid : 0;
}

std::optional<std::string> processImage(std::int64_t pid) {
  if (pid <= 0 || pid > 0x7FFFFFFF)
    return std::nullopt;
  std::string image = readLink("/proc/" + std::to_string(pid) + "/exe");
  if (image.empty())
    return std::nullopt; // no such process, a zombie, or not ours to ask
  return image;
}

// The program is named by its real path (links resolved): the image that /proc reports for the
// process it becomes is then the same text, so the launcher can tell its service by its image.
std::string findProgram(const std::string &name) {
  const std::string found = searchPosixPath(name, getEnv("PATH").value_or(""), [](const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  });
  if (found.empty())
    return found;
  char *real = realpath(found.c_str(), nullptr);
  std::string out = real ? real : found;
  std::free(real);
  return out;
}

void terminateGroup(std::int64_t pid, bool force) {
  if (pid <= 0 || pid > 0x7FFFFFFF)
    return;
  const int sig = force ? SIGKILL : SIGTERM;
  // A process that leads no group has no group of its id: it gets the signal alone.
  if (kill(-static_cast<pid_t>(pid), sig) != 0 && errno == ESRCH)
    kill(static_cast<pid_t>(pid), sig);
}

bool groupAlive(std::int64_t pid) {
  if (pid <= 0 || pid > 0x7FFFFFFF)
    return false;
  const auto p = static_cast<pid_t>(pid);
  if (kill(-p, 0) == 0 || errno == EPERM)
    return true;
  // Not a group: the process alone, unless it is only a zombie waiting for its parent.
  if (kill(p, 0) != 0 && errno != EPERM)
    return false;
  std::string stat;
  if (!readFile("/proc/" + std::to_string(pid) + "/stat", stat, 4096))
    return true;
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

void exitProcess(int code) {
  _exit(code);
}

namespace {
// A name for a file or an abstract socket: '/' and '%' are written as %2F and %25, so a brand's
// name can neither leave the folder nor clash with another name.
std::string lockName(const std::string &name) {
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

// The abstract socket "\0<name>-<uid>": the kernel frees it when the process ends.
bool abstractSocketTaken(const std::string &name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string id = lockName(name) + "-" + std::to_string(getuid());
  const size_t n = std::min(id.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, id.data(), n);
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0)
    return false; // ours now; held open until the process ends
  const bool taken = errno == EADDRINUSE;
  close(fd);
  return taken;
}
} // namespace

// The lock file "<name>.lock" in $XDG_RUNTIME_DIR (the login session's own folder), held with
// flock until the process ends, however it ends; without that folder, an abstract socket.
bool mutexAlreadyExists(const std::string &name) {
  const std::string runtimeDir = getEnv("XDG_RUNTIME_DIR").value_or("");
  if (posix::isAbsolutePath(runtimeDir)) {
    const std::string path = posix::joinPath({runtimeDir, lockName(name) + ".lock"});
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return false; // held open until the process ends
      const bool taken = errno == EWOULDBLOCK;
      close(fd);
      if (taken)
        return true;
    }
  }
  return abstractSocketTaken(name);
}

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  return probeHttp(port, limit);
}

} // namespace veltro::os
