// The Linux layer's files and links on the real system.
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

TEST(Posix, LinksAsWritten) {
  const auto dir = std::filesystem::temp_directory_path() / uniqueName("links");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("../snap/bin/chromium", dir / "chromium");
  EXPECT_EQ(os::posix::readLink(dir / "chromium"), "../snap/bin/chromium");
  EXPECT_FALSE(os::posix::readLink(dir));
  std::filesystem::remove_all(dir);
}

} // namespace
