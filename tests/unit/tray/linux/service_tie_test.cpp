// The service's tie to the launcher on the real system: its group hung up when it ends, no terminal,
// and its end with a killed launcher also where the kernel cleared the parent-death signal.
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

// The service's start: a session of its own, and when the child ends, however it ends, what is left
// of its group is hung up, as a terminal's end hangs up a session; the same standard handles and
// exit codes as any child, and a program that cannot run is a failure.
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

} // namespace
