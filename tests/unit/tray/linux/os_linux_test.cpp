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
#include <thread>

using namespace veltro;
using namespace std::chrono_literals;

namespace {

std::string uniqueName(const char *what) {
  return std::string("VeltroLayerTest-") + what + "-" + std::to_string(getpid());
}

// Every start of one user sees one lock, whatever its environment says.
TEST(OneInstance, OneLockPerUserWithAndWithoutARuntimeFolder) {
  const std::string name = uniqueName("env");
  const std::string runtime = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_FALSE(os::mutexAlreadyExists(name)) << "the first start";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start without XDG_RUNTIME_DIR";
  setenv("XDG_RUNTIME_DIR", "/tmp", 1);
  EXPECT_TRUE(os::mutexAlreadyExists(name)) << "a start with another XDG_RUNTIME_DIR";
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
