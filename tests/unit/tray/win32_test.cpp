// The real Windows layer under Wine (or Windows): argument round trips through CommandLineToArgvW,
// the named mutex, environment, files shared with a writer, and the PATH look-up.
#include "cmdline.h"
#include "os.h"
#include "text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>

using namespace veltro;

namespace {

std::wstring w(const std::string &s) {
  const std::u16string u = toUtf16(s).value();
  return std::wstring(u.begin(), u.end());
}
std::string n(const wchar_t *s) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(s), wcslen(s)));
}

TEST(Win32, HostileArgumentsComeBackAsExactlyOneArgument) {
  const std::vector<std::string> hostile = {
      "",
      "plain",
      "two words",
      "--app=http://127.0.0.1:1/ --evil",
      "\"",
      "\"\"",
      "a\"b c",
      "trailing\\",
      "trailing space\\",
      "\\\\server\\share\\",
      "\\\"",
      "a\\\\\"b",
      "\" --user-data-dir=C:\\x \"",
      "tab\tand\nnewline",
      "http://127.0.0.1:8080/?q=\"x y\"&z=\\\\",
      "时间 追踪",
  };
  for (const auto &arg : hostile) {
    const std::string line = commandLine("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                                         {"--app=" + arg, arg, "--no-first-run"});
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(w(line).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 4) << line;
    EXPECT_EQ(n(argv[0]), "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
    EXPECT_EQ(n(argv[1]), "--app=" + arg) << line;
    EXPECT_EQ(n(argv[2]), arg) << line;
    EXPECT_EQ(n(argv[3]), "--no-first-run");
    LocalFree(argv);
  }
}

TEST(Win32, NamedMutexIsSeenOnceItExists) {
  const std::string name = "Local\\VeltroTest-" + std::to_string(GetCurrentProcessId());
  EXPECT_FALSE(os::mutexAlreadyExists(name));
  EXPECT_TRUE(os::mutexAlreadyExists(name));
  // A name with a NUL cannot be formed: an unnamed mutex, never "already exists".
  const std::string withNul = std::string("Local\\Velt\0ro", 12);
  EXPECT_FALSE(os::mutexAlreadyExists(withNul));
  EXPECT_FALSE(os::mutexAlreadyExists(withNul));
}

TEST(Win32, EnvironmentSetEmptyAndUnset) {
  SetEnvironmentVariableW(L"VELTRO_T_EMPTY", L"");
  SetEnvironmentVariableW(L"VELTRO_T_SET", L"值");
  SetEnvironmentVariableW(L"VELTRO_T_UNSET", nullptr);
  EXPECT_EQ(os::getEnv("VELTRO_T_SET"), std::optional<std::string>("值"));
  EXPECT_FALSE(os::getEnv("VELTRO_T_UNSET").has_value());
  const auto env = os::environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "VELTRO_T_SET=值"), env.end());
}

TEST(Win32, ReadsAFileThatAnotherHandleHoldsOpen) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("veltro-read-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "state.json").string();
  { std::ofstream(path) << "{\"pid\":1}"; }
  HANDLE writer =
      CreateFileW(w(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::string text;
  EXPECT_TRUE(os::readFile(path, text));
  EXPECT_EQ(text, "{\"pid\":1}");
  CloseHandle(writer);
  EXPECT_TRUE(os::fileExists(path));
  os::removeFile(path);
  EXPECT_FALSE(os::fileExists(path));
  EXPECT_FALSE(os::readFile(path, text));
  os::removeFile(path); // no file: ignored
  std::filesystem::remove_all(dir);
}

TEST(Win32, ProgramsAreFoundThroughPathNotTheCurrentDirectory) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("veltro-path-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "taskkill.exe") << "MZ"; }
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string found = os::findProgram("taskkill");
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(found.find(dir.string()), std::string::npos) << found;
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}

TEST(Win32, SpawnHiddenAndWait) {
  std::string error;
  const std::string cmd = os::findProgram("cmd");
  ASSERT_FALSE(cmd.empty());
  auto p = os::spawn({cmd, {"/c", "exit 3"}, std::nullopt, true}, error);
  ASSERT_NE(p, nullptr) << error;
  EXPECT_GT(os::processId(p), 0);
  os::wait(p);
  auto missing = os::spawn({"C:\\no\\such\\node.exe", {"x"}, std::nullopt, true}, error);
  EXPECT_EQ(missing, nullptr);
  EXPECT_FALSE(error.empty());
}

} // namespace
