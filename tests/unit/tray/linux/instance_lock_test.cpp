// The one-instance lock on the real system: where it lives, one for every start of the user, the
// hand-over of commands, another user's reach, and a lock held for an instant.
#include "instance_lock.h"
#include "layer_test.h"
#include "os.h"
#include "os_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace veltro;
using namespace std::chrono_literals;

namespace {

// The lock's files, removed once the test no longer holds them: they are in the user's own lock
// folder (instance_lock.h), whatever the environment said.
void removeLock(const std::string &name) {
  const int folder = os::openLockFolder(os::lockPlaces());
  ASSERT_GE(folder, 0);
  for (const char *suffix : {".lock", ".socket"})
    unlinkat(folder, (name + suffix).c_str(), 0);
  close(folder);
}

// A folder with mode 0700 under the system's temporary folder.
std::filesystem::path privateFolder(const std::string &name) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The folder an open descriptor is.
bool isFolder(int fd, const std::filesystem::path &path) {
  struct stat open {
  }, named{};
  return fd >= 0 && fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 &&
         open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

// The lock's folder: the user's runtime folder when only the user can enter it, else a folder of
// the launcher's under the user's home, made private; never anything another user can make or enter.
TEST(OneInstance, TheLockIsInTheRuntimeFolderElseUnderTheHome) {
  const auto root = privateFolder(uniqueName("places"));
  const auto runtime = root / "run";
  const auto home = root / "home";
  std::filesystem::create_directories(home);
  const auto fallback = home / ".cache" / "veltro-lock" / "machine-1";
  auto opened = [](const os::LockPlaces &places, const std::filesystem::path &expected) {
    const int fd = os::openLockFolder(places);
    const bool same = isFolder(fd, expected);
    if (fd >= 0)
      close(fd);
    return same;
  };
  const os::LockPlaces places{runtime.string(), home.string(), "machine-1"};
  EXPECT_TRUE(opened(places, fallback)) << "no runtime folder: one made under the home";
  struct stat info {};
  ASSERT_EQ(stat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  EXPECT_TRUE(opened(places, runtime)) << "a private runtime folder";
  std::filesystem::permissions(runtime,
                               std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  EXPECT_TRUE(opened(places, fallback)) << "a runtime folder the group may enter is not used";
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto link = root / "run-link";
  std::filesystem::create_directory_symlink(runtime, link);
  EXPECT_TRUE(opened({link.string(), home.string(), "machine-1"}, fallback)) << "nor a link to one";
  if (getuid() == 0) { // folders of another user: neither is ever used
    ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(opened(places, fallback)) << "another user's runtime folder";
    ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
    EXPECT_EQ(os::openLockFolder(places), -1) << "another user's folder under the home";
  }
  for (const os::LockPlaces &none :
       {os::LockPlaces{"", "", "m"}, os::LockPlaces{"", "home", "m"}, os::LockPlaces{"", home.string(), ""},
        os::LockPlaces{"", home.string(), ".."}, os::LockPlaces{"", home.string(), "a/b"}})
    EXPECT_EQ(os::openLockFolder(none), -1) << none.home << " " << none.machine;
  std::filesystem::remove_all(root);
}

// Every start of the user finds the same lock, whatever its runtime folder or home variable says.
TEST(OneInstance, EveryStartOfTheUserFindsTheSameLockWhateverItsEnvironment) {
  const std::string name = uniqueName("env");
  const auto runtime = privateFolder(name + "-a"), other = privateFolder(name + "-b");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_FALSE(os::mutexAlreadyExists(name)) << "the first start";
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start with the same runtime folder";
  setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start with another runtime folder";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start without one";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", other.c_str(), 1);
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start with another HOME";
  setenv("HOME", home.c_str(), 1);
  std::filesystem::remove_all(runtime);
  std::filesystem::remove_all(other);
  removeLock(name);
}

// A later start hands its command to the holder, which takes it once it accepts commands (those
// that came before then wait); with no holder there is nobody to take it.
TEST(OneInstance, CommandsAreHandedToTheHolder) {
  const std::string name = uniqueName("commands");
  EXPECT_FALSE(os::handOver(name, "status")) << "no launcher runs";
  ASSERT_FALSE(os::mutexAlreadyExists(name)) << "the handing over took no lock";
  // In a process of its own, as a later start is: the holder's lock is this process's.
  auto handOverFromChild = [&](const char *command) {
    const pid_t child = fork();
    if (child == 0)
      _exit(os::handOver(name, command) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(handOverFromChild("status")) << "taken before the holder accepts commands";
  std::mutex lock;
  std::vector<std::string> received;
  os::acceptCommands([&](const std::string &command) {
    std::lock_guard guard(lock);
    received.push_back(command);
  });
  EXPECT_TRUE(handOverFromChild("quit"));
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  auto count = [&] {
    std::lock_guard guard(lock);
    return received.size();
  };
  while (count() < 2 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(20ms);
  std::lock_guard guard(lock);
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"quit", "status"}));
  removeLock(name);
}

// Another user can neither take this user's lock first nor reach its channel.
TEST(OneInstance, AnotherUserCannotReachTheLock) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to play another user (./run test runs as root)";
  const std::string name = uniqueName("other");
  ASSERT_FALSE(os::mutexAlreadyExists(name));
  const int folder = os::openLockFolder(os::lockPlaces());
  ASSERT_GE(folder, 0);
  const std::string path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder)) / (name + ".socket");
  close(folder);
  const pid_t other = fork();
  if (other == 0) { // the user nobody, with this user's environment
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    const bool reached = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    _exit(reached ? 3 : (os::handOver(name, "quit") ? 4 : 0));
  }
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody; 3: reached the socket; 4: handed over";
  removeLock(name);
}

// Names another user of the machine can take first (abstract socket names, folders in /tmp) are
// not where the lock is: taken, they do not make every start of this user a first instance.
TEST(OneInstance, NamesHeldByAnotherUserAreNotOurs) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to play another user (./run test runs as root)";
  const std::string name = uniqueName("squat");
  const std::string id = name + "-" + std::to_string(getuid());
  const std::string uid = std::to_string(getuid());
  std::vector<std::string> squatted;
  for (int k = 0; k < 16; ++k) {
    const std::string path = "/tmp/veltro-" + uid + (k == 0 ? "" : "-" + std::to_string(k));
    if (!std::filesystem::exists(path))
      squatted.push_back(path);
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) { // another user makes this user's folders in /tmp, binds its name and listens on it
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    for (const std::string &path : squatted)
      mkdir(path.c_str(), 0755);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, id.data(), id.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), offsetof(sockaddr_un, sun_path) + 1 + id.size()) !=
            0 ||
        listen(fd, 8) != 0)
      _exit(3);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user could not take the names";
  EXPECT_FALSE(os::mutexAlreadyExists(name)) << "the first start of this user";
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "its second start";
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  for (const std::string &path : squatted)
    rmdir(path.c_str());
  removeLock(name);
  close(ready[0]);
  close(ready[1]);
}

// A start that only looks (--status, --quit) holds the lock for an instant: a start at that moment
// tries again and becomes the launcher. A holder that stays silent is taken for a launcher that
// runs, after a short while.
TEST(OneInstance, ALockHeldForAnInstantDoesNotMakeASecondInstance) {
  auto holdFor = [](const std::string &name, int milliseconds) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) { // system calls only: this process has threads
      const int folder = os::openLockFolder(os::lockPlaces());
      const int lock = openat(folder, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0)
        _exit(1);
      (void)!write(ready[1], "x", 1);
      usleep(static_cast<useconds_t>(milliseconds) * 1000);
      _exit(0);
    }
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the lock could not be held";
    close(ready[0]);
    close(ready[1]);
    return holder;
  };
  const std::string brief = uniqueName("brief");
  const pid_t looker = holdFor(brief, 300);
  EXPECT_FALSE(os::mutexAlreadyExists(brief)) << "taken once the start that looked has let go";
  EXPECT_TRUE(os::mutexAlreadyExists(brief)) << "held now, and answering";
  waitpid(looker, nullptr, 0);
  removeLock(brief);

  const std::string silent = uniqueName("silent");
  const pid_t holder = holdFor(silent, 10000);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(os::mutexAlreadyExists(silent)) << "a holder that never answers";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "given up on after a short while";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  removeLock(silent);
}

} // namespace
