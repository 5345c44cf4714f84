// The POSIX layer both backends share, on the real system: pid-file reads that never block and
// take only regular files within the bound, atomic writes, and signals caught for the main loop.
#include "posix/posix_system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace korvi;

namespace {

class Folder : public ::testing::Test {
public:
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/korvi-posix-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string &name) { return dir + "/" + name; }
  void put(const std::string &name, const std::string &text) {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    if (DIR *folder = opendir(dir.c_str())) {
      while (dirent *entry = readdir(folder))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          out.push_back(entry->d_name);
      closedir(folder);
    }
    return out;
  }
};

} // namespace

TEST_F(Folder, ReadsOnlyRegularFilesWithinTheBound) {
  PosixSystem system;
  put("pid", " 42\n");
  put("big", std::string(4097, '1'));
  put("exact", std::string(4096, '1'));
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0); // nobody writes to it: a blocking open would hang
  ASSERT_EQ(symlink(path("pid").c_str(), path("link").c_str()), 0);
  EXPECT_EQ(system.readFile(path("pid"), 4096), " 42\n");
  EXPECT_EQ(system.readFile(path("link"), 4096), " 42\n"); // a link to a regular file is that file
  EXPECT_EQ(system.readFile(path("exact"), 4096)->size(), 4096u);
  EXPECT_EQ(system.readFile(path("big"), 4096), std::nullopt);
  EXPECT_EQ(system.readFile(path("folder"), 4096), std::nullopt);
  EXPECT_EQ(system.readFile(path("pipe"), 4096), std::nullopt);
  EXPECT_EQ(system.readFile(path("missing"), 4096), std::nullopt);
  EXPECT_EQ(system.readFile("/dev/zero", 4096), std::nullopt); // endless, and no regular file
}

TEST_F(Folder, WritesAtomicallyAndLeavesNoTemporaryFile) {
  PosixSystem system;
  EXPECT_TRUE(system.writeFileAtomically(path("pid"), "4242"));
  EXPECT_EQ(system.readFile(path("pid"), 4096), "4242");
  EXPECT_TRUE(system.writeFileAtomically(path("pid"), "7"));
  EXPECT_EQ(system.readFile(path("pid"), 4096), "7");
  EXPECT_EQ(entries(), std::vector<std::string>{"pid"});
  // A folder in the way stays a folder; a path below a file cannot be written. Nothing is left over.
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  EXPECT_FALSE(system.writeFileAtomically(path("folder"), "1"));
  struct stat info;
  ASSERT_EQ(stat(path("folder").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_FALSE(system.writeFileAtomically(path("pid") + "/below", "1"));
  EXPECT_EQ(entries().size(), 2u);
  system.removeFile(path("pid"));
  EXPECT_EQ(system.readFile(path("pid"), 4096), std::nullopt);
}

TEST(PosixProcess, OwnIdAndLiveProcesses) {
  PosixSystem system;
  EXPECT_EQ(system.processId(), getpid());
  EXPECT_TRUE(system.processExists(getpid()));
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(system.processExists(child)); // reaped: gone
}

TEST(PosixProcess, OnlyAProcessOfThisProgramRunsThisProgram) {
  PosixSystem system;
  EXPECT_TRUE(system.runsThisProgram(getpid()));
  // A child that has not exec'd runs this program file; one that has runs another.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const auto start = [&](bool other) {
    const pid_t child = fork();
    if (child == 0) {
      if (other) {
        dup2(ready[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", "echo; exec sleep 30", static_cast<char *>(nullptr));
      } else {
        (void)!write(ready[1], "\n", 1);
        pause();
      }
      _exit(127);
    }
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1); // the child runs what it is meant to (the shell, after exec)
    return child;
  };
  const pid_t same = start(false), other = start(true);
  ASSERT_GT(same, 0);
  ASSERT_GT(other, 0);
  EXPECT_TRUE(system.runsThisProgram(same));
  EXPECT_FALSE(system.runsThisProgram(other));
  for (pid_t child : {same, other}) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_FALSE(system.runsThisProgram(same)); // gone
  EXPECT_FALSE(system.runsThisProgram(0));
  EXPECT_FALSE(system.runsThisProgram(-1));
  close(ready[0]);
  close(ready[1]);
}

TEST(PosixSignals, WithoutAPipeTheSignalKeepsItsDefaultAction) {
  // A process out of descriptors cannot make the pipe; ignoring SIGTERM and then catching it, as
  // the controller does, must not leave it ignored.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    getrlimit(RLIMIT_NOFILE, &none);
    none.rlim_cur = 0; // no new descriptor: pipe() fails
    setrlimit(RLIMIT_NOFILE, &none);
    PosixSystem system;
    if (system.signalFd() >= 0)
      _exit(2); // the set-up did not hold
    system.ignoreSignal(SIGTERM);
    system.catchSignal(SIGTERM, [] {});
    raise(SIGTERM);
    _exit(0); // survived: the signal was swallowed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the pipe was made after all";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

TEST(PosixSignals, ACaughtSignalWaitsInThePipeForTheMainLoop) {
  PosixSystem system;
  ASSERT_GE(system.signalFd(), 0);
  int runs = 0;
  system.ignoreSignal(SIGUSR1);
  system.catchSignal(SIGUSR1, [&] { ++runs; });
  raise(SIGUSR1);
  raise(SIGUSR1);
  EXPECT_EQ(runs, 0); // nothing runs inside the handler
  pollfd ready{system.signalFd(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  system.deliverCaughtSignals();
  EXPECT_EQ(runs, 2);
  system.deliverCaughtSignals(); // nothing more waits, and nothing blocks
  EXPECT_EQ(runs, 2);
  signal(SIGUSR1, SIG_DFL);
}
