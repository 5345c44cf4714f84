// Removing an install: only what is ours, never inside the folder an update has just installed
// into, and only the shortcut, Run value and Apps entry that name the install's own folder.
#include "fake_setup_system.h"
#include "installer/install_identity.h"
#include "installer/install_paths.h"
#include "installer/install_removal.h"

#include <gtest/gtest.h>

using namespace veltro::setup;

namespace {

// The current layout's uninstaller name, passed to each removeInstall call.
const std::string uninstaller = "Uninstall Veltro.exe";
// What this version installs. removeInstall falls back on it when the folder has no list.
const std::vector<std::string> version{"Veltro.exe", "resources\\node\\node.exe",
                                       "resources\\web\\index.html"};

// An install of ours in `dir` (current layout, listed), beside the user's files.
void install(FakeSetupSystem &system, const std::string &dir, const std::string &own = uninstaller) {
  // Each installed file holds "ours". A different own name, "uninstall.exe", lays out either the
  // earlier layout or another program's folder, depending on the Apps location.
  for (const auto &f : version)
    system.file(joinPath(dir, f), "ours");
  system.file(joinPath(dir, own));
  system.list(joinPath(dir, fileListName), version);
}

TEST(RemoveInstall, ListedFilesListUninstallerAndEmptyFoldersGoTheUsersFilesStay) {
  FakeSetupSystem system;
  install(system, "D:\\Apps");
  system.file("D:\\Apps\\notes.txt");
  system.file("D:\\Apps\\resources\\web\\mine.html");
  // The arguments after the folder are the Apps entry's location and the folder an update has just
  // installed into. Here both are empty.
  const auto removal = removeInstall(system, uninstaller, "D:\\Apps", "", "", version);
  EXPECT_TRUE(removal.ours);
  EXPECT_TRUE(removal.kept.empty());
  // The web folder stays because mine.html is in it. The node folder, the uninstaller and the list
  // are gone, and D:\Apps stays because of notes.txt.
  EXPECT_EQ(system.paths(),
            (std::vector<std::string>{"D:\\", "D:\\Apps", "D:\\Apps\\notes.txt", "D:\\Apps\\resources",
                                      "D:\\Apps\\resources\\web", "D:\\Apps\\resources\\web\\mine.html"}));
}

TEST(RemoveInstall, TheFolderGoesWhenNothingElseIsLeft) {
  FakeSetupSystem system;
  install(system, "D:\\Apps\\Veltro");
  EXPECT_TRUE(removeInstall(system, uninstaller, "D:\\Apps\\Veltro", "", "", version).ours);
  // The install folder itself is removed once empty, but its parent D:\Apps stays even though
  // nothing is left in it.
  EXPECT_EQ(system.paths(), (std::vector<std::string>{"D:\\", "D:\\Apps"}));
}

TEST(RemoveInstall, AnotherProgramsFolderLosesNothing) {
  FakeSetupSystem system;
  // Another program's uninstaller and a list of that name, and files named as ours.
  install(system, "D:\\Tool", "uninstall.exe");
  const auto before = system.paths();
  // The uninstaller is "uninstall.exe" and no Apps location is given, so the folder is not ours
  // and nothing is touched.
  EXPECT_FALSE(removeInstall(system, uninstaller, "D:\\Tool", "", "", version).ours);
  EXPECT_EQ(system.paths(), before);
}

TEST(RemoveInstall, AnEarlierInstallersFolderNamedByTheAppsEntryGoesWithItsUninstaller) {
  FakeSetupSystem system;
  install(system, "D:\\Old", "uninstall.exe");
  system.alias("O:\\", "D:\\Old");
  EXPECT_TRUE(removeInstall(system, uninstaller, "D:\\Old", "O:\\", "", version).ours);
  EXPECT_EQ(system.paths(), std::vector<std::string>{"D:\\"});
}

TEST(RemoveInstall, NothingInsideTheFolderKeptEvenUnderAnotherSpelling) {
  FakeSetupSystem system;
  install(system, "D:\\Apps\\Veltro");
  system.alias("V:\\", "D:\\Apps");
  const auto before = system.paths();
  // V:\Veltro and D:\Apps\Veltro are one folder through the alias, so the whole install is kept,
  // though it is still reported as ours.
  const auto removal = removeInstall(system, uninstaller, "V:\\Veltro", "", "D:\\Apps\\Veltro", version);
  EXPECT_TRUE(removal.ours);
  EXPECT_EQ(system.paths(), before);
}

TEST(RemoveInstall, WithoutAListTheFilesThisVersionInstalls) {
  FakeSetupSystem system;
  install(system, "D:\\Apps");
  // With the list gone, the version's files are removed instead. mine.html keeps resources\web,
  // while resources\node empties and goes.
  system.removeFile("D:\\Apps\\installed-files.txt");
  system.file("D:\\Apps\\resources\\web\\mine.html");
  EXPECT_TRUE(removeInstall(system, uninstaller, "D:\\Apps", "", "", version).ours);
  EXPECT_EQ(system.paths(),
            (std::vector<std::string>{"D:\\", "D:\\Apps", "D:\\Apps\\resources", "D:\\Apps\\resources\\web",
                                      "D:\\Apps\\resources\\web\\mine.html"}));
}

TEST(RemoveInstall, ListedPathsLeadingOutsideAreLeftAlone) {
  FakeSetupSystem system;
  install(system, "D:\\Apps\\Veltro");
  system.file("D:\\Apps\\other.exe");
  system.file("D:\\Windows\\x.dll");
  // Only Veltro.exe in this list lies inside the folder; the lines leading out are skipped rather
  // than followed.
  system.list("D:\\Apps\\Veltro\\installed-files.txt", {"Veltro.exe", "..\\other.exe", "D:\\Windows\\x.dll"});
  removeInstall(system, uninstaller, "D:\\Apps\\Veltro", "", "", version);
  EXPECT_TRUE(system.exists("D:\\Apps\\other.exe"));
  EXPECT_TRUE(system.exists("D:\\Windows\\x.dll"));
  EXPECT_FALSE(system.exists("D:\\Apps\\Veltro\\Veltro.exe"));
}

TEST(RemoveInstall, AFileThatCannotGoIsReportedAndItsFolderStays) {
  FakeSetupSystem system;
  install(system, "D:\\Apps\\Veltro");
  system.holdOpen("D:\\Apps\\Veltro\\resources\\node\\node.exe");
  const auto removal = removeInstall(system, uninstaller, "D:\\Apps\\Veltro", "", "", version);
  // kept holds paths relative to the install folder.
  EXPECT_EQ(removal.kept, std::vector<std::string>{"resources\\node\\node.exe"});
  EXPECT_TRUE(system.exists("D:\\Apps\\Veltro\\resources\\node\\node.exe"));
  EXPECT_FALSE(system.exists("D:\\Apps\\Veltro\\Veltro.exe"));
}

// A quoted command gives what is between the quotes. An unquoted one gives the text up to the
// first space. An unclosed quote or an empty command gives an empty string.
TEST(CommandProgram, QuotedOrNot) {
  EXPECT_EQ(commandProgram("\"D:\\Apps\\Veltro\\Veltro.exe\" --autostart"), "D:\\Apps\\Veltro\\Veltro.exe");
  EXPECT_EQ(commandProgram("D:\\Apps\\Veltro.exe --autostart"), "D:\\Apps\\Veltro.exe");
  EXPECT_EQ(commandProgram("\"D:\\Apps\\Veltro.exe"), "");
  EXPECT_EQ(commandProgram(""), "");
}

// A Run value, an Apps location and a shortcut target, with which of the three must be found to
// name D:\Apps\Veltro.
struct EntriesCase {
  const char *name;
  std::string run, apps, shortcutTarget;
  Entries named;
};

class EntriesTest : public testing::TestWithParam<EntriesCase> {};

// A second install in D:\Copy makes sure that a Veltro.exe in another folder is not taken for this
// one's. The shortcut exists only when the case gives a target, so None has no shortcut at all.
TEST_P(EntriesTest, OnlyThoseNamingTheFolder) {
  const auto &c = GetParam();
  FakeSetupSystem system;
  install(system, "D:\\Apps\\Veltro");
  install(system, "D:\\Copy");
  system.alias("V:\\", "D:\\Apps");
  const std::string link = "C:\\Start\\Veltro.lnk";
  if (!c.shortcutTarget.empty())
    system.shortcut(link, c.shortcutTarget);
  const auto named = entriesNaming(system, "D:\\Apps\\Veltro", c.run, c.apps, link);
  EXPECT_EQ(named.run, c.named.run);
  EXPECT_EQ(named.apps, c.named.apps);
  EXPECT_EQ(named.shortcut, c.named.shortcut);
}

// OursUnderAnotherSpelling changes drive, case and trailing separator. AnotherInstallsParent names
// D:\Apps and a program in it: D:\Apps holds the folder but is not the folder.
INSTANTIATE_TEST_SUITE_P(Entries, EntriesTest,
                         testing::Values(EntriesCase{"Ours",
                                                     "\"D:\\Apps\\Veltro\\Veltro.exe\" --autostart",
                                                     "D:\\Apps\\Veltro",
                                                     "D:\\Apps\\Veltro\\Veltro.exe",
                                                     {true, true, true}},
                                         EntriesCase{"OursUnderAnotherSpelling",
                                                     "\"v:\\veltro\\Veltro.exe\" --autostart",
                                                     "V:\\Veltro\\",
                                                     "V:\\Veltro\\Veltro.exe",
                                                     {true, true, true}},
                                         EntriesCase{"AnotherInstalls",
                                                     "\"D:\\Copy\\Veltro.exe\" --autostart",
                                                     "D:\\Copy",
                                                     "D:\\Copy\\Veltro.exe",
                                                     {false, false, false}},
                                         EntriesCase{"AnotherInstallsParent",
                                                     "\"D:\\Apps\\Veltro.exe\"",
                                                     "D:\\Apps",
                                                     "D:\\Apps\\Veltro.exe",
                                                     {false, false, false}},
                                         EntriesCase{"None", "", "", "", {false, false, false}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
