// The Linux layer on the real system: the one-instance lock, children and their ends (orphans
// included), what /proc tells of a process, links, and the signals that quit the launcher.
#include "instance_lock.h"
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

// This program started again as a launcher's stand-in (VELTRO_TEST_TIED names a file): it starts
// its arguments as a child tied to it, writes the child's id to that file and waits to be killed.
const bool standIn = [] {
  const char *pidFile = std::getenv("VELTRO_TEST_TIED");
  if (!pidFile)
    return false;
  std::vector<std::string> args = os::arguments();
  if (args.size() < 2)
    _exit(2);
  os::Spawn what{args[1], {args.begin() + 2, args.end()}, std::nullopt, true};
  what.endsWithLauncher = true;
  std::string error;
  const auto child = os::spawn(what, error);
  if (!child)
    _exit(3);
  const std::string id = std::to_string(os::processId(child)) + "\n";
  const int fd = open(pidFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  (void)!write(fd, id.data(), id.size());
  close(fd);
  for (;;)
    pause();
}();

std::string uniqueName(const char *what) {
  return std::string("VeltroLayerTest-") + what + "-" + std::to_string(getpid());
}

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
  const auto fallback = home / ".cache" / "veltro" / "machine-1";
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

TEST(Children, ExitCodesWaitsAndTheirEnd) {
  std::string error;
  auto three = os::spawn({"/bin/sh", {"-c", "exit 3"}, std::nullopt, true}, error);
  ASSERT_NE(three, nullptr) << error;
  EXPECT_EQ(os::wait(three), 3);
  EXPECT_TRUE(os::waitFor(three, 0s));

  auto stays = os::spawn({"/bin/sleep", {"30"}, std::vector<std::string>{"VELTRO_T=1"}, true}, error);
  ASSERT_NE(stays, nullptr) << error;
  EXPECT_FALSE(os::waitFor(stays, 200ms));
  const std::int64_t pid = os::processId(stays);
  const auto children = os::posix::childrenOf(getpid());
  EXPECT_NE(std::find(children.begin(), children.end(), pid), children.end());
  const auto facts = os::describeProcess(pid);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->arguments, (std::vector<std::string>{"/bin/sleep", "30"}));
  EXPECT_EQ(facts->environment, std::vector<std::string>{"VELTRO_T=1"});
  EXPECT_TRUE(facts->image.ends_with("sleep")) << facts->image;
  os::terminate(stays);
  EXPECT_EQ(os::wait(stays), -1) << "ended by a signal";
  EXPECT_FALSE(os::describeProcess(pid)) << "an ended child is no process";

  auto missing = os::spawn({"/no/such/program", {}, std::nullopt, true}, error);
  EXPECT_EQ(missing, nullptr);
  EXPECT_FALSE(error.empty());
}

// The service's start: a session of its own whose controlling terminal the launcher holds, so that
// when the child ends, however it ends, the kernel hangs up what is left of its group; the same
// standard handles and exit codes as any child, and a program that cannot run is a failure.
TEST(Children, AChildThatEndsWithTheLauncherTakesItsGroupWithIt) {
  const auto dir = std::filesystem::temp_directory_path() / uniqueName("tied");
  std::filesystem::create_directories(dir);
  const std::string pidFile = (dir / "sleep.pid").string();
  std::string error;
  os::Spawn what{"/bin/sh", {"-c", "/bin/sleep 30 & echo $! > " + pidFile + "; wait"}, std::nullopt, true};
  what.endsWithLauncher = true;
  auto shell = os::spawn(what, error);
  ASSERT_NE(shell, nullptr) << error;
  const std::int64_t leader = os::processId(shell);
  std::int64_t sleeper = 0;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (sleeper == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
    if (const auto text = os::readFile(pidFile, 64); text && !text->empty() && text->back() == '\n')
      sleeper = std::atoll(text->c_str());
  }
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(getsid(static_cast<pid_t>(leader)), leader) << "a session of its own";
  EXPECT_EQ(getpgid(static_cast<pid_t>(sleeper)), leader) << "what it starts is in its group";
  const auto facts = os::describeProcess(leader);
  ASSERT_TRUE(facts);
  os::terminate(shell); // SIGKILL: the child has no say in it
  EXPECT_EQ(os::wait(shell), -1);
  while (os::describeProcess(sleeper) && std::chrono::steady_clock::now() < giveUp + 10s)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(os::describeProcess(sleeper)) << "the group's other process was hung up";
  std::filesystem::remove_all(dir);

  os::Spawn exits{"/bin/sh", {"-c", "exit 5"}, std::nullopt, true};
  exits.endsWithLauncher = true;
  auto five = os::spawn(exits, error);
  ASSERT_NE(five, nullptr) << error;
  EXPECT_EQ(os::wait(five), 5);
  os::Spawn missing{"/no/such/program", {}, std::nullopt, true};
  missing.endsWithLauncher = true;
  error.clear();
  EXPECT_EQ(os::spawn(missing, error), nullptr);
  EXPECT_FALSE(error.empty());
}

// The service's own I/O is that of a process without a terminal: /dev/tty cannot be opened, so a
// read or a prompt from it fails at once instead of waiting for ever, and nothing it writes there
// fills a buffer nobody reads.
TEST(Children, AChildThatEndsWithTheLauncherHasNoTerminal) {
  const auto dir = std::filesystem::temp_directory_path() / uniqueName("terminal");
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "out").string();
  os::Spawn what{"/bin/sh",
                 {"-c", "if (: </dev/tty) 2>/dev/null; then echo terminal; else echo none; fi > " + out},
                 std::nullopt,
                 true};
  what.endsWithLauncher = true;
  std::string error;
  auto shell = os::spawn(what, error);
  ASSERT_NE(shell, nullptr) << error;
  EXPECT_EQ(os::wait(shell), 0);
  EXPECT_EQ(os::readFile(out, 64), "none\n");
  std::filesystem::remove_all(dir);
}

// The kernel clears the parent-death signal when a program that changes the process's ids runs
// (set-id, or with file capabilities: a snap's runtime through snap-confine): killed, the launcher
// still takes such a child with it, one that ignores hang-ups too (nohup, set-group-id here).
TEST(Children, AChildThatEndsWithTheLauncherEndsWithItWhenItsRuntimeIsSetId) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to make a set-group-id program (./run test runs as root)";
  const auto dir = std::filesystem::temp_directory_path() / uniqueName("setid");
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_exec);
  const std::string nohup = (dir / "nohup").string(), pidFile = (dir / "child.pid").string();
  std::filesystem::copy_file("/usr/bin/nohup", nohup);
  ASSERT_EQ(chown(nohup.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(nohup.c_str(), 02755), 0);
  const pid_t launcher = fork();
  if (launcher == 0) {
    const char *argv[] = {"os_linux_test", nohup.c_str(), "/bin/sleep", "30", nullptr};
    const std::string tied = "VELTRO_TEST_TIED=" + pidFile;
    const char *envp[] = {tied.c_str(), nullptr};
    execve("/proc/self/exe", const_cast<char *const *>(argv), const_cast<char *const *>(envp));
    _exit(127);
  }
  std::int64_t child = 0;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (child == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
    if (const auto text = os::readFile(pidFile, 64); text && !text->empty() && text->back() == '\n')
      child = std::atoll(text->c_str());
  }
  ASSERT_GT(child, 0);
  // Its runtime ran with another group: the parent-death signal is gone.
  std::string gids;
  while (gids.empty() && std::chrono::steady_clock::now() < giveUp) {
    const std::string status =
        os::readFile("/proc/" + std::to_string(child) + "/status", 1 << 16).value_or("");
    const auto at = status.find("\nGid:\t");
    if (at != std::string::npos && status.find("sleep") != std::string::npos)
      gids = status.substr(at + 6, status.find('\n', at + 1) - at - 6);
    else
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gids.starts_with("0\t65534")) << "real and effective group: " << gids;
  kill(launcher, SIGKILL);
  waitpid(launcher, nullptr, 0);
  while (os::describeProcess(child) && std::chrono::steady_clock::now() < giveUp + 5s)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(os::describeProcess(child)) << "the child outlived its killed launcher";
  kill(static_cast<pid_t>(child), SIGKILL);
  std::filesystem::remove_all(dir);
}

// As the child subreaper, the launcher gets what its children leave behind when they end: those are
// collected too, so that no zombie stays.
TEST(Children, OrphansThatComeToTheLauncherAreCollected) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string error;
  auto parent =
      os::spawn({"/bin/sh", {"-c", "/bin/sleep 0.3 & echo $! >&2; exit 0"}, std::nullopt, true}, error);
  ASSERT_NE(parent, nullptr) << error;
  EXPECT_EQ(os::wait(parent), 0);
  auto orphanOf = [] {
    for (const std::int64_t pid : os::posix::childrenOf(getpid()))
      if (const auto facts = os::describeProcess(pid); facts && facts->image.ends_with("sleep"))
        return true;
    return false;
  };
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (orphanOf() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(orphanOf());
  // No zombie: every child of this process is collected (waitid finds none that ended).
  std::this_thread::sleep_for(200ms);
  siginfo_t info{};
  const int rc = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  EXPECT_TRUE(rc != 0 || info.si_pid == 0) << "a zombie: " << info.si_pid;
}

TEST(Posix, LinksAsWritten) {
  const auto dir = std::filesystem::temp_directory_path() / uniqueName("links");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("../snap/bin/chromium", dir / "chromium");
  EXPECT_EQ(os::posix::readLink(dir / "chromium"), "../snap/bin/chromium");
  EXPECT_FALSE(os::posix::readLink(dir));
  std::filesystem::remove_all(dir);
}

// SIGTERM, SIGHUP and SIGINT run Quit's clean-up, once, on a task of their own.
TEST(QuitRequests, TheFirstSignalRunsTheRequestLaterOnesNothing) {
  std::atomic<int> requests{0};
  os::acceptQuitRequests("unused", [&] { ++requests; });
  kill(getpid(), SIGHUP);
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (requests == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(requests, 1);
  kill(getpid(), SIGTERM);
  kill(getpid(), SIGINT);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requests, 1) << "the process is still here, and the request ran once";
}

} // namespace
