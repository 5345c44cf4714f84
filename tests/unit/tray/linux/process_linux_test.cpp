// Children and their ends (orphans included), what /proc tells of a process, and processes held by
// their pidfds, on the real system.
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

// A held process gets the signals sent to it; once it has ended, it counts as ended and a signal
// reaches nobody, whatever now has its id.
TEST(Posix, HeldProcesses) {
  std::string error;
  auto child = os::spawn({"/bin/sleep", {"30"}, std::nullopt, true}, error);
  ASSERT_NE(child, nullptr) << error;
  const std::int64_t pid = os::processId(child);
  const auto held = os::posix::hold(pid);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(os::posix::heldId(held), pid);
  EXPECT_TRUE(os::posix::stillRuns(held));
  os::posix::signal(held, false);
  EXPECT_EQ(os::wait(child), -1) << "ended by SIGTERM";
  EXPECT_FALSE(os::posix::stillRuns(held));
  os::posix::signal(held, true); // reaches nobody
  os::posix::signalGroup(pid, held, true);
  EXPECT_EQ(os::posix::hold(pid), nullptr) << "no such process now";
  EXPECT_EQ(os::posix::hold(0), nullptr);
  const auto self = os::describeProcess(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->owner, static_cast<std::int64_t>(getuid()));
  EXPECT_GT(self->startTime, 0u);
}

} // namespace
