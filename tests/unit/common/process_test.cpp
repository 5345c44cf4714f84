// The program file a process runs, on the real system of the host (natively, and the Windows build
// under Wine): this process, a child while it runs, after it has ended, and ids that name nothing.
#include "common/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::int64_t ownId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return getpid();
#endif
}

TEST(ProgramOf, ThisProcessRunsThisTestProgram) {
  const auto own = common::ownProgram();
  ASSERT_TRUE(own.has_value());
  const fs::path path = fs::u8path(*own);
  EXPECT_TRUE(path.is_absolute()) << *own;
  EXPECT_EQ(path.stem().string(), "common_test") << *own;
  EXPECT_TRUE(fs::is_regular_file(path)) << *own;
  EXPECT_EQ(common::programOf(ownId()), own);
}

TEST(ProgramOf, IdsThatNameNoProcess) {
  for (const std::int64_t id :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-4242}, std::int64_t{1} << 40})
    EXPECT_FALSE(common::programOf(id).has_value()) << id;
}

#if defined(_WIN32)

// A child of another program file, named while it runs; once it has ended, no longer, even while a
// handle keeps its id.
TEST(ProgramOf, AChildWhileItRunsAndAfterItsEnd) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const fs::path program = fs::path(system) / L"cmd.exe";
  std::wstring line = L"\"" + program.wstring() + L"\" /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child));
  const auto named = common::programOf(child.dwProcessId);
  ASSERT_TRUE(named.has_value());
  EXPECT_TRUE(fs::equivalent(fs::u8path(*named), program)) << *named;
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 10000);
  EXPECT_FALSE(common::programOf(child.dwProcessId).has_value()) << "ended, its handle still open";
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

#else

// A child that runs a copy of a program which is then removed (as an upgrade replaces a program
// file) is still named by the copy's path; once it has ended, also before it is collected, it is
// named no more. The system names a program by its real path: the temporary folder may lie behind
// a link (on macOS /var/folders/… is /private/var/folders/…), so the copy's path is compared as the
// canonical one.
TEST(ProgramOf, AChildOfARemovedProgramFileAndAfterItsEnd) {
  const fs::path dir =
      fs::canonical(fs::temp_directory_path()) / ("common-process-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / "sleeper";
  fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    fcntl(ready[1], F_SETFD, FD_CLOEXEC); // closed by the exec: the parent knows the copy runs
    execl(copy.c_str(), "sleeper", "30", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  char byte;
  EXPECT_EQ(read(ready[0], &byte, 1), 0);
  close(ready[0]);
  EXPECT_EQ(common::programOf(child), utf8(copy));
  fs::remove(copy);
  EXPECT_EQ(common::programOf(child), utf8(copy)) << "removed after its start";
  kill(child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0); // ended, not collected
  EXPECT_FALSE(common::programOf(child).has_value()) << "ended";
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(common::programOf(child).has_value()) << "collected";
  fs::remove_all(dir);
}

#endif

} // namespace
