// One instance per user on Linux, and the hand-over of commands to it.
#include "../os.h"

#include "quiet_thread.h"

#include "instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltro::os {

// The lock is a file in a folder that only this user can enter and make (instance_lock.h), held with
// flock for the life of the process (the kernel lets go however it ends); beside it the socket on
// which the holder takes the commands of later starts. Another user can neither take the lock first
// nor reach the socket.

namespace {
using namespace std::chrono_literals;
constexpr auto kSilentHolderWait = 2s;
constexpr auto kSilentHolderPoll = 50ms;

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

// The text of a one-line file, without its line end; "" when it cannot be read.
std::string firstLine(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return {};
  char buffer[128];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return text.substr(0, text.find('\n'));
}

// A name that is one folder name, or "".
std::string folderName(const std::string &text) {
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
      text.find('\0') != std::string::npos)
    return {};
  return text;
}
} // namespace

LockPlaces lockPlaces() {
  LockPlaces places;
  const uid_t uid = getuid();
  places.runtime = "/run/user/" + std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    places.home = found->pw_dir;
  places.machine = folderName(firstLine("/etc/machine-id"));
  if (places.machine.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
      places.machine = folderName(host);
  }
  if (places.machine.empty())
    places.machine = "localhost";
  return places;
}

int openLockFolder(const LockPlaces &places) {
  if (const int fd = openPrivateFolder(places.runtime); fd >= 0)
    return fd;
  if (places.home.empty() || places.home[0] != '/' || folderName(places.machine).empty())
    return -1;
  std::string path = places.home;
  for (const std::string &step : {std::string(".cache"), std::string("veltro-lock"), places.machine}) {
    path += "/" + step;
    mkdir(path.c_str(), 0700); // there already: checked below like any other
  }
  return openPrivateFolder(path);
}

namespace {
int lockFolder() {
  return openLockFolder(lockPlaces());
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

// Whether the lock's holder takes connections on its socket: a launcher that runs.
bool holderAnswers(int folder, const std::string &name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  socklen_t length;
  const sockaddr_un address = socketAddress(folder, name, length);
  const bool answers = connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
  close(fd);
  return answers;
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
  // Held but not answering: a start that only looks (--status, --quit) holds it for an instant,
  // and a launcher that has just taken it serves its socket a moment later. Tried again until one
  // of them has happened, or the holder has been silent for too long to be either.
  const auto giveUp = std::chrono::steady_clock::now() + kSilentHolderWait;
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    if (!held || holderAnswers(folder, name) || std::chrono::steady_clock::now() >= giveUp) {
      close(lock);
      close(folder);
      return held;
    }
    std::this_thread::sleep_for(kSilentHolderPoll);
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

} // namespace veltro::os
