// Which folder holds an install of ours, one folder under two spellings, the lines of a file list,
// and which of the files an install places would replace another program's.
#include "fake_setup_system.h"
#include "installer/install_identity.h"
#include "installer/install_paths.h"

#include <gtest/gtest.h>

using namespace veltro::setup;

namespace {

// The current layout's uninstaller name; the earlier layout's uninstaller is "uninstall.exe",
// which these tests count as ours only when the Apps entry names the folder.
const std::string uninstaller = "Uninstall Veltro.exe";
const std::string dir = "D:\\Apps\\Veltro";

// One folder's contents, as paths under dir, with the location an Apps entry gives and the kind
// installKind must report. A path ending in a backslash is made a folder, not a file.
struct KindCase {
  const char *name;
  std::vector<std::string> files; // under dir
  std::string appsLocation;
  InstallKind kind;
};

class InstallKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(InstallKindTest, Recognised) {
  const auto &c = GetParam();
  FakeSetupSystem system;
  system.folder(dir);
  system.folder("D:\\Other");
  system.alias("S:\\", dir);
  for (const auto &f : c.files)
    f.back() == '\\' ? system.folder(joinPath(dir, f)) : system.file(joinPath(dir, f));
  EXPECT_EQ(installKind(system, uninstaller, dir, c.appsLocation), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallKindTest,
    testing::Values(
        KindCase{"OurUninstallerAndList",
                 {"Uninstall Veltro.exe", "installed-files.txt"},
                 "",
                 InstallKind::current},
        KindCase{"OurUninstallerAlone", {"Uninstall Veltro.exe"}, "", InstallKind::current},
        KindCase{"EarlierNamedByApps", {"uninstall.exe", "installed-files.txt"}, dir, InstallKind::earlier},
        KindCase{"EarlierNamedByAppsOtherSpelling", {"uninstall.exe"}, "s:\\", InstallKind::earlier},
        // Another program's uninstaller, also beside a list of that name, is not ours.
        KindCase{"OtherProgramsUninstaller", {"uninstall.exe", "installed-files.txt"}, "", InstallKind::none},
        KindCase{"AppsNamesAnotherFolder", {"uninstall.exe"}, "D:\\Other", InstallKind::none},
        KindCase{"ListAlone", {"installed-files.txt", "Veltro.exe"}, dir, InstallKind::none},
        KindCase{"Empty", {}, dir, InstallKind::none},
        KindCase{"UninstallerNameOnAFolder", {"Uninstall Veltro.exe\\"}, "", InstallKind::none}),
    [](const auto &info) { return std::string(info.param.name); });

// Two spellings and whether they must name one folder. The test compares them in both orders, so
// sameFolder must give the same answer either way round.
struct SameCase {
  const char *name;
  std::string a, b;
  bool same;
};

class SameFolderTest : public testing::TestWithParam<SameCase> {};

TEST_P(SameFolderTest, ByIdentity) {
  const auto &c = GetParam();
  FakeSetupSystem system;
  system.folder(dir);
  system.folder("D:\\Apps\\Other");
  // V:\Veltro reaches dir through V:\, while C:\Link and VELTRO~1 are aliases of dir itself, so
  // each spelling case runs through a different alias.
  system.alias("V:\\", "D:\\Apps");        // a subst or mapped drive
  system.alias("C:\\Link", dir);           // a junction
  system.alias("D:\\Apps\\VELTRO~1", dir); // a short name
  EXPECT_EQ(sameFolder(system, c.a, c.b), c.same);
  EXPECT_EQ(sameFolder(system, c.b, c.a), c.same);
}

// DotDot passes through D:\Apps\Other, which exists. ParentFolder and OneAbsent are false.
// BothAbsentSameText is true: when neither folder exists, the spellings still match if they differ
// only in case and a trailing separator. E:\New against E:\Newer stays false, so a shared prefix
// is not enough. An empty spelling never matches.
INSTANTIATE_TEST_SUITE_P(Spellings, SameFolderTest,
                         testing::Values(SameCase{"SameText", dir, dir, true},
                                         SameCase{"OtherCase", dir, "d:\\apps\\VELTRO", true},
                                         SameCase{"TrailingSeparator", dir, dir + "\\", true},
                                         SameCase{"DotDot", dir, "D:\\Apps\\Other\\..\\Veltro", true},
                                         SameCase{"OtherDrive", dir, "V:\\Veltro", true},
                                         SameCase{"Junction", dir, "C:\\Link", true},
                                         SameCase{"ShortName", dir, "D:\\Apps\\VELTRO~1", true},
                                         SameCase{"OtherFolder", dir, "D:\\Apps\\Other", false},
                                         SameCase{"ParentFolder", dir, "D:\\Apps", false},
                                         SameCase{"OneAbsent", dir, "D:\\Apps\\Gone", false},
                                         SameCase{"BothAbsentSameText", "E:\\New", "e:\\new\\", true},
                                         SameCase{"BothAbsentOtherText", "E:\\New", "E:\\Newer", false},
                                         SameCase{"Empty", "", dir, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IsInside, FollowsEachFolderUpByIdentity) {
  FakeSetupSystem system;
  system.file(dir + "\\resources\\node\\node.exe");
  system.file("D:\\Apps\\other.exe");
  system.alias("V:\\", "D:\\Apps");
  EXPECT_TRUE(isInside(system, "V:\\Veltro\\resources\\node\\node.exe", dir));
  EXPECT_TRUE(isInside(system, dir, "v:\\veltro"));
  // D:\Apps\other.exe sits in dir's parent, not in dir. A folder that does not exist, such as
  // D:\Absent, contains nothing.
  EXPECT_FALSE(isInside(system, "D:\\Apps\\other.exe", dir));
  EXPECT_FALSE(isInside(system, dir + "\\resources", "D:\\Absent"));
}

// A line read from a file list and the relative path insidePath must make of it, or nullopt when
// the line is rejected.
struct LineCase {
  const char *listed;
  std::optional<std::string> inside;
};

class InsidePathTest : public testing::TestWithParam<LineCase> {};

TEST_P(InsidePathTest, StaysInsideItsFolder) {
  EXPECT_EQ(insidePath(GetParam().listed), GetParam().inside) << GetParam().listed;
}

// Forward slashes become backslashes. Rejected lines include an empty line, any ".." or "." part
// (even ".\\Veltro.exe", which stays inside), a drive, a leading backslash, a UNC share, a
// slash-rooted path, a colon stream and a doubled separator.
INSTANTIATE_TEST_SUITE_P(
    Lines, InsidePathTest,
    testing::Values(LineCase{"Veltro.exe", "Veltro.exe"},
                    LineCase{"resources\\node\\node.exe", "resources\\node\\node.exe"},
                    LineCase{"resources/web/index.html", "resources\\web\\index.html"},
                    LineCase{"", std::nullopt}, LineCase{"..\\other.exe", std::nullopt},
                    LineCase{"resources\\..\\..\\x", std::nullopt}, LineCase{".\\Veltro.exe", std::nullopt},
                    LineCase{"C:\\Windows\\x.dll", std::nullopt}, LineCase{"\\Windows\\x.dll", std::nullopt},
                    LineCase{"\\\\server\\share\\x", std::nullopt}, LineCase{"/etc/x", std::nullopt},
                    LineCase{"Veltro.exe:stream", std::nullopt}, LineCase{"resources\\\\x", std::nullopt}));

// UTF-16LE bytes of `text`.
std::string utf16(std::u16string_view text) {
  // Each code unit is written low byte first. For example, U+FEFF gives the bytes 0xFF then 0xFE.
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xff);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The first line uses a byte-order mark and CRLF. The second has no mark, LF endings, blank lines
// in between and no final newline; both give the same two lines. The third is a mark plus one lone
// byte, an odd byte count, and must give no lines.
TEST(ListLines, WithOrWithoutMarkCrlfOrLfEmptyLinesLeftOut) {
  const std::vector<std::string> expected{"Veltro.exe", "resources\\网页.html"};
  EXPECT_EQ(listLines(utf16(u"\ufeffVeltro.exe\r\nresources\\网页.html\r\n")), expected);
  EXPECT_EQ(listLines(utf16(u"Veltro.exe\n\r\n\nresources\\网页.html")), expected);
  EXPECT_EQ(listLines(utf16(u"\ufeff") + std::string("\x01")), std::vector<std::string>{});
}

// list, when set, is written to installed-files.txt in dir. foreign is the path firstForeignFile
// must report, relative to dir, or nullopt when no placed file would replace another program's.
struct ForeignCase {
  const char *name;
  std::vector<std::string> files; // under dir, besides the list's own
  std::optional<std::vector<std::string>> list;
  std::string appsLocation;
  std::optional<std::string> foreign;
};

class ForeignFileTest : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFileTest, NeverAnotherProgramsFile) {
  const auto &c = GetParam();
  FakeSetupSystem system;
  system.folder(dir);
  for (const auto &f : c.files)
    system.file(joinPath(dir, f));
  if (c.list)
    system.list(joinPath(dir, fileListName), *c.list);
  // The files this version places, in order. The first of them that exists and is not the
  // install's own is the one reported.
  const std::vector<std::string> placed{"Veltro.exe", "resources\\node\\node.exe",
                                        "resources\\web\\index.html"};
  EXPECT_EQ(firstForeignFile(system, uninstaller, dir, c.appsLocation, placed), c.foreign);
}

const std::vector<std::string> earlierList{"Veltro.exe", "resources\\node\\node.exe"};

// UsersOwnFiles holds nothing the install places, so nothing is foreign. With no uninstaller of
// ours, an existing node.exe is foreign, and so is a lone list, reported as "installed-files.txt".
// In OursButThisFileUnlisted the list omits index.html, so index.html is foreign.
// EarlierLayoutNotNamedByApps has no Apps location, so the folder is not ours and Veltro.exe is
// foreign.
INSTANTIATE_TEST_SUITE_P(
    Folders, ForeignFileTest,
    testing::Values(
        ForeignCase{"EmptyFolder", {}, std::nullopt, "", std::nullopt},
        ForeignCase{"UsersOwnFiles",
                    {"notes.txt", "resources\\mine.txt", "uninstall.exe"},
                    std::nullopt,
                    "",
                    std::nullopt},
        ForeignCase{"AnotherProgramsNode",
                    {"resources\\node\\node.exe"},
                    std::nullopt,
                    "",
                    "resources\\node\\node.exe"},
        ForeignCase{"AnotherProgramsList", {}, std::vector<std::string>{"x.exe"}, "", "installed-files.txt"},
        ForeignCase{"OursListed",
                    {"Uninstall Veltro.exe", "Veltro.exe", "resources\\node\\node.exe"},
                    earlierList,
                    "",
                    std::nullopt},
        ForeignCase{"OursButThisFileUnlisted",
                    {"Uninstall Veltro.exe", "Veltro.exe", "resources\\web\\index.html"},
                    earlierList,
                    "",
                    "resources\\web\\index.html"},
        // Without a list, the files this version installs are the earlier install's.
        ForeignCase{"OursUnlisted",
                    {"Uninstall Veltro.exe", "Veltro.exe", "resources\\web\\index.html"},
                    std::nullopt,
                    "",
                    std::nullopt},
        ForeignCase{
            "EarlierInstallersFolder", {"uninstall.exe", "Veltro.exe"}, earlierList, dir, std::nullopt},
        ForeignCase{
            "EarlierLayoutNotNamedByApps", {"uninstall.exe", "Veltro.exe"}, earlierList, "", "Veltro.exe"}),
    [](const auto &info) { return std::string(info.param.name); });

// When the list exists, its lines are used instead of the version's files, and the
// "..\\..\\Windows\\x.dll" line is dropped. The list's own name and the uninstaller of the given
// kind follow, in that order. A kind of none gives nothing.
TEST(OwnFiles, ListedFilesListAndUninstallerOfItsKind) {
  FakeSetupSystem system;
  system.list(joinPath(dir, fileListName),
              {"Veltro.exe", "..\\..\\Windows\\x.dll", "resources\\web\\a.html"});
  const std::vector<std::string> version{"Veltro.exe"};
  EXPECT_EQ(ownFiles(system, InstallKind::current, uninstaller, dir, version),
            (std::vector<std::string>{"Veltro.exe", "resources\\web\\a.html", fileListName, uninstaller}));
  EXPECT_EQ(
      ownFiles(system, InstallKind::earlier, uninstaller, dir, version),
      (std::vector<std::string>{"Veltro.exe", "resources\\web\\a.html", fileListName, "uninstall.exe"}));
  EXPECT_EQ(ownFiles(system, InstallKind::none, uninstaller, dir, version), std::vector<std::string>{});
  // D:\NoList has no list, so the version's files stand in for it.
  EXPECT_EQ(ownFiles(system, InstallKind::current, uninstaller, "D:\\NoList", version),
            (std::vector<std::string>{"Veltro.exe", fileListName, uninstaller}));
}

} // namespace
