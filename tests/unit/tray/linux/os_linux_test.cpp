// The Linux layer on the real system: the one-instance lock, children and their ends (orphans
// included), what /proc tells of a process, links, and the signals that quit the launcher.
#include "os.h"
#include "os_posix.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

std::string uniqueName(const char *what) {
  return std::string("VeltroLayerTest-") + what + "-" + std::to_string(getpid());
}

// The lock's files that a start without XDG_RUNTIME_DIR leaves in the user's fallback folder
// (/run/user/<uid>, else /tmp/veltro-<uid>), removed once the test no longer holds them.
void removeFallbackLock(const std::string &name) {
  for (const std::string folder :
       {"/run/user/" + std::to_string(getuid()), "/tmp/veltro-" + std::to_string(getuid())})
    for (const char *suffix : {".lock", ".socket"})
      std::filesystem::remove(std::filesystem::path(folder) / (name + suffix));
}

// The lock lives in the runtime folder when only this user can enter it; else in the same place for
// every start of the user (/run/user/<uid>, or a folder of its own in /tmp).
TEST(OneInstance, TheLockIsInAFolderOnlyThisUserCanEnter) {
  const std::string name = uniqueName("env");
  const auto runtime = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_FALSE(os::mutexAlreadyExists(name)) << "the first start";
  EXPECT_TRUE(std::filesystem::exists(runtime / (name + ".lock")));
  EXPECT_TRUE(std::filesystem::is_socket(runtime / (name + ".socket")));
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start with the same runtime folder";
  // Without it, or with one that others may enter, every start uses the fallback: one lock again.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(os::mutexAlreadyExists(name)) << "the fallback's first start";
  setenv("XDG_RUNTIME_DIR", "/tmp", 1);
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a runtime folder that others may enter is not used";
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "nor one the group may read";
  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(runtime);
  removeFallbackLock(name);
}

// A later start hands its command to the holder, which takes it once it accepts commands (those
// that came before then wait); with no holder there is nobody to take it.
TEST(OneInstance, CommandsAreHandedToTheHolder) {
  const std::string name = uniqueName("commands");
  const auto runtime = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_FALSE(os::handOver(name, "status")) << "no launcher runs";
  EXPECT_FALSE(std::filesystem::exists(runtime / (name + ".socket")));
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
  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(runtime);
}

// Another user can neither take this user's lock first nor reach its channel.
TEST(OneInstance, AnotherUserCannotReachTheLock) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to play another user (./run test runs as root)";
  const std::string name = uniqueName("other");
  const auto runtime = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ASSERT_FALSE(os::mutexAlreadyExists(name));
  const pid_t other = fork();
  if (other == 0) { // the user nobody, with this user's environment
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime / (name + ".socket")).string();
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool reached = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    _exit(reached ? 3 : (os::handOver(name, "quit") ? 4 : 0));
  }
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody; 3: reached the socket; 4: handed over";
  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(runtime);
}

// The lock's name can be taken first by another user of the machine: that is not this user's
// launcher, and does not make every start of this user a second instance.
TEST(OneInstance, ANameHeldByAnotherUserIsNotOurs) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to play another user (./run test runs as root)";
  const std::string name = uniqueName("squat");
  const std::string id = name + "-" + std::to_string(getuid());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) { // another user binds this user's name and listens on it
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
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
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user could not take the name";
  EXPECT_FALSE(os::mutexAlreadyExists(name)) << "the first start of this user";
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "its second start";
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  removeFallbackLock(name);
  close(ready[0]);
  close(ready[1]);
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
