// The launcher's operating-system layer on Linux: files, processes and their tree, the one-instance
// lock, signals. Boxes are in box_linux.cpp, the tray in tray_linux.cpp.
#include "../os.h"
#include "../os_posix.h"

#include "../probe.h"
#include "common/files.h"
#include "common/process.h"
#include "quiet_thread.h"
#include "quit_request.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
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
  int code = -1;     // the exit code; -1 when a signal ended it
  int terminal = -1; // the master side of the child's controlling terminal, closed once it has ended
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
    if (it->second->terminal >= 0)
      close(it->second->terminal);
    it->second->terminal = -1;
    children.started.erase(it);
    children.changed.notify_all();
  }
}

// The parent-death signal is sent when the thread that started the child ends, not the process:
// children that end with the launcher are started by one thread that lasts as long as it does.
void onLastingThread(const std::function<void()> &fn) {
  struct Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<const std::function<void()> *, bool *>> calls;
    bool started = false;
  };
  static Queue &queue = *new Queue; // never destroyed: its thread waits on it for good
  bool done = false;
  std::unique_lock guard(queue.lock);
  if (!queue.started) {
    queue.started = true;
    startQuietThread([] {
      std::unique_lock held(queue.lock);
      for (;;) {
        queue.changed.wait(held, [] { return !queue.calls.empty(); });
        const auto [call, finished] = queue.calls.front();
        queue.calls.pop_front();
        held.unlock();
        (*call)();
        held.lock();
        *finished = true;
        queue.changed.notify_all();
      }
    });
  }
  queue.calls.emplace_back(&fn, &done);
  queue.changed.notify_all();
  queue.changed.wait(guard, [&] { return done; });
}

// A pseudo-terminal for a child to take as its controlling terminal: when the child (its session's
// leader) ends, however it ends, the kernel hangs up its process group (SIGHUP), and the launcher's
// end closes the master side, which hangs up the child itself. -1 when the system has none.
int openTerminal(std::string &slavePath) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0)
    return -1;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return -1;
  }
  slavePath = name;
  return master;
}

// In the child between fork and exec: system calls only (the launcher has threads, whose locks
// the copy may hold). A session of its own, the parent-death signal, the terminal, the null device
// on 0/1/2, default signals, and every other descriptor closed by the exec.
[[noreturn]] void becomeTiedChild(pid_t launcher, const char *terminal, int report, const char *program,
                                  char *const argv[], char *const envp[]) {
  int failure = 0;
  if (setsid() < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    failure = errno;
  else if (getppid() != launcher) // the launcher ended before the signal was set
    _exit(127);
  if (!failure && terminal) {
    const int fd = open(terminal, O_RDWR | O_CLOEXEC); // the first terminal a session leader opens
    if (fd >= 0)
      close(fd);
  }
  const int null = failure ? -1 : open("/dev/null", O_RDWR);
  if (!failure && null < 0)
    failure = errno;
  for (int fd = 0; !failure && fd < 3; ++fd)
    if (dup2(null, fd) < 0)
      failure = errno;
  if (!failure) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo)
      sigaction(signo, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Open descriptors close on exec; the report pipe too, which tells the launcher the exec worked.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 65536; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    execve(program, argv, envp);
    failure = errno;
  }
  (void)!write(report, &failure, sizeof failure);
  _exit(127);
}

// Starts a child that ends with the launcher; on the lasting thread. Holds the children's lock
// until the child is known, as spawn does.
int spawnTied(const char *program, char *const argv[], char *const envp[],
              const std::shared_ptr<Ending> &ending, pid_t &pid) {
  std::string terminal;
  const int master = openTerminal(terminal);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int failure = errno;
    if (master >= 0)
      close(master);
    return failure;
  }
  int failure = 0;
  {
    std::lock_guard guard(children.lock);
    const pid_t launcher = getpid();
    pid = fork();
    if (pid == 0)
      becomeTiedChild(launcher, master >= 0 ? terminal.c_str() : nullptr, report[1], program, argv, envp);
    if (pid < 0) {
      failure = errno;
    } else {
      close(report[1]);
      report[1] = -1;
      ssize_t n;
      do
        n = read(report[0], &failure, sizeof failure);
      while (n < 0 && errno == EINTR);
      if (n != static_cast<ssize_t>(sizeof failure))
        failure = 0; // closed by the exec: it runs
      // Known to the reaper either way: a child that failed still has to be collected.
      ending->terminal = master;
      children.started[pid] = ending;
      ++children.spawns;
      children.changed.notify_all();
      if (!children.reaping) {
        children.reaping = true;
        startQuietThread(reap);
      }
    }
  }
  close(report[0]);
  if (report[1] >= 0)
    close(report[1]);
  if (pid < 0 && master >= 0)
    close(master);
  return failure;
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

std::optional<std::string> readLink(const std::string &path) {
  return readLinkText(path);
}

} // namespace posix

// ---- One instance per user -------------------------------------------------------------------------
//
// The lock is a file in a folder that only this user can enter, held with flock for the life of the
// process (the kernel lets go however it ends); beside it the socket on which the holder takes the
// commands of later starts. Another user can neither take the lock first nor reach the socket.

namespace {
// A name for files in the lock's folder: '/', '%' and NUL are written as %2F, %25 and %00, so that
// names of different brands cannot clash.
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

// The folder opened when it is one only this user can enter: a directory, not a link, that the user
// owns, with no access for anyone else. What is checked is what is used: the open folder.
int openPrivateFolder(const std::string &path) {
  if (path.empty() || path[0] != '/')
    return -1;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// $XDG_RUNTIME_DIR; else /run/user/<uid>, which a login session names there; else a folder of this
// user's own in /tmp, made for it: /tmp/veltro-<uid>, or where another user has taken that name
// /tmp/veltro-<uid>-1, ..., the same sequence for every start. -1 when none can be had.
int lockFolder() {
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"))
    if (const int fd = openPrivateFolder(runtime); fd >= 0)
      return fd;
  const std::string uid = std::to_string(getuid());
  if (const int fd = openPrivateFolder("/run/user/" + uid); fd >= 0)
    return fd;
  for (int k = 0; k < 16; ++k) {
    const std::string path = "/tmp/veltro-" + uid + (k == 0 ? "" : "-" + std::to_string(k));
    mkdir(path.c_str(), 0700); // there already: checked below like any other
    if (const int fd = openPrivateFolder(path); fd >= 0)
      return fd;
  }
  return -1;
}

// The lock's files in the open folder: "<name>.lock" and "<name>.socket". The socket is named
// through the folder's descriptor, so that a long folder path does not matter.
std::string baseName(const std::string &name) {
  return escapedName(name).substr(0, 80);
}
sockaddr_un socketAddress(int folder, const std::string &name, socklen_t &length) {
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + baseName(name) + ".socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t n = std::min(path.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path, path.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  return address;
}

// The user on the other end of a connected socket; none when the system does not say.
std::optional<uid_t> peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return std::nullopt;
  return credentials.uid;
}

void setTimeouts(int fd, int seconds) {
  const timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Commands handed over to this launcher: run by the receiver, or kept until there is one.
struct Commands {
  std::mutex lock;
  std::function<void(const std::string &)> receiver;
  std::vector<std::string> pending;
};
Commands &commands = *new Commands; // never destroyed: the channel's thread uses it for good

void deliver(const std::string &command) {
  std::function<void(const std::string &)> receiver;
  {
    std::lock_guard guard(commands.lock);
    if (!commands.receiver) {
      commands.pending.push_back(command);
      return;
    }
    receiver = commands.receiver;
  }
  startQuietThread([receiver, command] { receiver(command); });
}

// One command from a later start of this user: one line, then "ok" once it is taken.
void takeCommand(int peer) {
  setTimeouts(peer, 2);
  if (peerUser(peer) != getuid())
    return; // only this user's starts give this launcher commands
  std::string line;
  char buffer[64];
  while (line.size() < 64 && line.find('\n') == std::string::npos) {
    const ssize_t n = read(peer, buffer, sizeof buffer);
    if (n <= 0)
      return;
    line.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = line.find('\n');
  if (end == std::string::npos)
    return;
  deliver(line.substr(0, end));
  (void)!write(peer, "ok\n", 3);
}

void serveCommands(int folder, const std::string &name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  unlinkat(folder, (baseName(name) + ".socket").c_str(), 0); // an earlier holder's, which has ended
  socklen_t length;
  const sockaddr_un address = socketAddress(folder, name, length);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  startQuietThread([fd] {
    for (;;) {
      const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer >= 0) {
        takeCommand(peer);
        close(peer);
      } else if (errno != EINTR && errno != ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
}

// The lock's file, held by whoever has it locked; -1 when it cannot be opened.
int openLockFile(int folder, const std::string &name) {
  return openat(folder, (baseName(name) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}
} // namespace

bool mutexAlreadyExists(const std::string &name) {
  const int folder = lockFolder();
  if (folder < 0)
    return false; // no place only this user can enter: run rather than not at all
  const int lock = openLockFile(folder, name);
  if (lock < 0) {
    close(folder);
    return false;
  }
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(lock);
    close(folder);
    return held;
  }
  serveCommands(folder, name); // the lock's descriptor stays open until the process ends
  close(folder);
  return false;
}

bool handOver(const std::string &name, const std::string &command) {
  const int folder = lockFolder();
  if (folder < 0)
    return false;
  // Nobody holds the lock: no launcher runs. It is let go at once, for a start at this moment.
  if (const int lock = openLockFile(folder, name); lock >= 0) {
    const bool free = flock(lock, LOCK_EX | LOCK_NB) == 0;
    close(lock);
    if (free) {
      close(folder);
      return false;
    }
  }
  // The holder serves its socket a moment after it has taken the lock.
  socklen_t length;
  const sockaddr_un address = socketAddress(folder, name, length);
  bool taken = false;
  for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      break;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
      const int failure = errno;
      close(fd);
      if (failure != ENOENT && failure != ECONNREFUSED)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    setTimeouts(fd, 5);
    const std::string line = command + "\n";
    char answer[3] = {};
    taken = peerUser(fd) == getuid() &&
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            read(fd, answer, sizeof answer) == 3 && std::memcmp(answer, "ok\n", 3) == 0;
    close(fd);
    break;
  }
  close(folder);
  return taken;
}

void acceptCommands(std::function<void(const std::string &)> onCommand) {
  std::vector<std::string> pending;
  {
    std::lock_guard guard(commands.lock);
    commands.receiver = onCommand;
    pending.swap(commands.pending);
  }
  for (const std::string &command : pending)
    startQuietThread([onCommand, command] { onCommand(command); });
}

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  return probeHttp(port, limit);
}

namespace {
std::function<void()> quitRequest; // set once, before any other task exists
std::atomic<bool> quitTaken{false};
} // namespace

// SIGTERM (a plain kill, the session ending), SIGHUP (the terminal or session gone) and SIGINT
// (Ctrl-C) run Quit's clean-up. Blocked in every thread (threads made after this inherit it) and
// taken by one thread of their own, so that no handler runs inside other code.
void acceptQuitRequests(const std::string &, std::function<void()> onRequest) {
  quitRequest = std::move(onRequest);
  sigset_t requests;
  sigemptyset(&requests);
  for (const int signo : {SIGTERM, SIGHUP, SIGINT})
    sigaddset(&requests, signo);
  pthread_sigmask(SIG_BLOCK, &requests, nullptr);
  std::thread([requests] {
    for (;;) {
      int signo = 0;
      if (sigwait(&requests, &signo) != 0 || quitTaken.exchange(true))
        continue; // later ones find the launcher on its way out
      quitRequest();
    }
  }).detach();
}

namespace linux_quit {
void runHere() {
  if (quitRequest && !quitTaken.exchange(true))
    quitRequest();
}
} // namespace linux_quit

} // namespace veltro::os
