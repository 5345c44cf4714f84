// The signals that quit the launcher, on the real system.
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
