// The installer helper's Windows layer on the real file system (under Wine or Windows): one folder
// under several spellings has one identity, another folder another; files read, written, removed.
#include "installer/install_identity.h"
#include "installer/install_paths.h"
#include "win32/installer/setup_system_win32.h"
#include "win32/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

using namespace veltro::setup;

namespace {

// A fresh folder under %TEMP%, removed with what it holds when the test ends.
class Scratch {
public:
  Scratch() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = veltro::narrow(temp) + "setup-win32-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(veltro::wide(path_)->c_str(), nullptr);
  }
  ~Scratch() {
    std::wstring from = *veltro::wide(path_) + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

TEST(Win32SetupSystem, OneFolderUnderSeveralSpellingsHasOneIdentity) {
  Scratch scratch;
  Win32SetupSystem system;
  const auto dir = joinPath(scratch.path(), "App");
  const auto other = joinPath(scratch.path(), "Other");
  ASSERT_TRUE(CreateDirectoryW(veltro::wide(dir)->c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(veltro::wide(other)->c_str(), nullptr));
  const auto id = system.identity(dir);
  ASSERT_TRUE(id);
  std::string upper = dir;
  for (char &c : upper)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string slashes = dir;
  for (char &c : slashes)
    if (c == '\\')
      c = '/';
  for (const auto &spelling : {upper, dir + "\\", joinPath(other, "..\\App"), slashes, "\\\\?\\" + dir})
    EXPECT_EQ(system.identity(spelling), id) << spelling;
  EXPECT_NE(system.identity(other), id);
  EXPECT_FALSE(system.identity(joinPath(scratch.path(), "Absent")));
  EXPECT_TRUE(sameFolder(system, joinPath(other, "..\\App\\"), dir));
  EXPECT_FALSE(sameFolder(system, other, dir));
  EXPECT_TRUE(isInside(system, joinPath(dir, "x\\y.exe"), upper));
}

TEST(Win32SetupSystem, FullPathAndFiles) {
  Scratch scratch;
  Win32SetupSystem system;
  const auto dir = joinPath(scratch.path(), "App");
  ASSERT_TRUE(CreateDirectoryW(veltro::wide(dir)->c_str(), nullptr));
  EXPECT_EQ(system.fullPath(joinPath(dir, "x\\..\\")), dir);
  EXPECT_EQ(system.fullPath("C:\\"), "C:\\");
  const auto file = joinPath(dir, "list.txt");
  ASSERT_TRUE(system.writeFile(file, std::string("\xff\xfe"
                                                 "a\0",
                                                 4)));
  EXPECT_EQ(system.readFile(file), std::string("\xff\xfe"
                                               "a\0",
                                               4));
  EXPECT_TRUE(system.isFile(file));
  EXPECT_FALSE(system.isFile(dir));
  EXPECT_TRUE(system.exists(dir));
  EXPECT_FALSE(system.removeEmptyFolder(dir));
  EXPECT_TRUE(system.removeFile(file));
  EXPECT_FALSE(system.exists(file));
  EXPECT_TRUE(system.removeEmptyFolder(dir));
  EXPECT_FALSE(system.shortcutTarget(file));
}

TEST(Win32SetupSystem, MovesNeverOverAFileFoldersMadeAndRemovedWhole) {
  Scratch scratch;
  Win32SetupSystem system;
  const auto deep = joinPath(scratch.path(), "a\\b\\c");
  ASSERT_TRUE(system.makeFolder(deep));
  ASSERT_TRUE(system.makeFolder(deep)) << "an existing folder is made";
  const auto from = joinPath(deep, "new.txt"), to = joinPath(scratch.path(), "a\\old.txt");
  ASSERT_TRUE(system.writeFile(from, "new"));
  ASSERT_TRUE(system.writeFile(to, "old"));
  EXPECT_FALSE(system.moveFile(from, to)) << "an existing file is never replaced";
  EXPECT_EQ(system.readFile(to), "old");
  ASSERT_TRUE(system.removeFile(to));
  EXPECT_TRUE(system.moveFile(from, to));
  EXPECT_EQ(system.readFile(to), "new");
  EXPECT_FALSE(system.exists(from));
  EXPECT_TRUE(system.removeTree(joinPath(scratch.path(), "a")));
  EXPECT_FALSE(system.exists(joinPath(scratch.path(), "a")));
}

} // namespace
