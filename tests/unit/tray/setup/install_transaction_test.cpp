// Replacing an install's files as a whole: each failure puts the earlier files back; an undo that
// fails keeps the set-aside copy and says so; a run interrupted at any step is rolled back (or,
// once everything was placed, finished) by the next start, after its journal.
#include "fake_setup_system.h"
#include "installer/install_identity.h"
#include "installer/install_paths.h"
#include "installer/install_transaction.h"

#include <gtest/gtest.h>

using namespace veltro::setup;

namespace {

const std::string dir = "D:\\Apps\\Veltro";
const std::string staged = "~Veltro-new-1";
const std::string aside = "~Veltro-earlier-1";
const std::vector<std::string> earlierFiles{"Veltro.exe", "resources\\node\\node.exe",
                                            "resources\\web\\old.html"};
const std::vector<std::string> newFiles{"Veltro.exe", "resources\\node\\node.exe",
                                        "resources\\web\\new.html"};

// The earlier install (each file holding "earlier"), the user's file, and the new files unpacked.
FakeSetupSystem updating() {
  FakeSetupSystem system;
  for (const auto &f : earlierFiles)
    system.file(joinPath(dir, f), "earlier");
  system.file(joinPath(dir, "notes.txt"), "mine");
  for (const auto &f : newFiles)
    system.file(joinPath(joinPath(dir, staged), f), "new");
  return system;
}

// What the folder holds, each file with its bytes.
std::vector<std::string> contents(FakeSetupSystem &system) {
  std::vector<std::string> all;
  for (const auto &path : system.paths())
    if (system.isFile(path))
      all.push_back(path + "=" + system.bytes(path));
  return all;
}

std::vector<std::string> earlierState() {
  auto system = updating();
  system.removeTree(joinPath(dir, staged));
  return contents(system);
}

TEST(ReplaceFiles, TheNewFilesInPlaceTheEarlierGoneTheUsersKept) {
  auto system = updating();
  const auto result = replaceFiles(system, dir, staged, aside, earlierFiles, newFiles);
  EXPECT_EQ(result.outcome, Outcome::replaced);
  EXPECT_EQ(contents(system),
            (std::vector<std::string>{"D:\\Apps\\Veltro\\Veltro.exe=new", "D:\\Apps\\Veltro\\notes.txt=mine",
                                      "D:\\Apps\\Veltro\\resources\\node\\node.exe=new",
                                      "D:\\Apps\\Veltro\\resources\\web\\new.html=new"}));
  EXPECT_FALSE(system.exists(joinPath(dir, staged)));
  EXPECT_FALSE(system.exists(joinPath(dir, aside)));
  EXPECT_FALSE(system.exists(joinPath(dir, journalName)));
}

// Each file that cannot be moved, earlier or new: the earlier install comes back whole.
class HeldFileTest : public testing::TestWithParam<std::string> {};

TEST_P(HeldFileTest, KeepsTheEarlierInstall) {
  auto system = updating();
  system.holdOpen(GetParam());
  const auto result = replaceFiles(system, dir, staged, aside, earlierFiles, newFiles);
  EXPECT_EQ(result.outcome, Outcome::keptEarlier);
  EXPECT_FALSE(result.failed.empty());
  EXPECT_EQ(contents(system), earlierState());
  EXPECT_FALSE(system.exists(joinPath(dir, staged)));
  EXPECT_FALSE(system.exists(joinPath(dir, aside)));
  EXPECT_FALSE(system.exists(joinPath(dir, journalName)));
}

INSTANTIATE_TEST_SUITE_P(Files, HeldFileTest,
                         testing::Values(dir + "\\Veltro.exe", dir + "\\resources\\web\\old.html",
                                         dir + "\\~Veltro-new-1\\Veltro.exe",
                                         dir + "\\~Veltro-new-1\\resources\\web\\new.html"));

TEST(ReplaceFiles, ANewFileWhosePlaceIsTakenFailsTheWhole) {
  auto system = updating();
  system.file(joinPath(dir, "resources\\web\\new.html"), "another program's");
  const auto before = [&] {
    auto copy = updating();
    copy.removeTree(joinPath(dir, staged));
    copy.file(joinPath(dir, "resources\\web\\new.html"), "another program's");
    return contents(copy);
  }();
  const auto result = replaceFiles(system, dir, staged, aside, earlierFiles, newFiles);
  EXPECT_EQ(result.outcome, Outcome::keptEarlier);
  EXPECT_EQ(result.failed, "resources\\web\\new.html");
  EXPECT_EQ(contents(system), before);
}

TEST(ReplaceFiles, AFailedUndoKeepsTheSetAsideCopyAndSaysSo) {
  auto system = updating();
  // The three earlier files are set aside and Veltro.exe placed; node.exe cannot be, and from then
  // on nothing moves (the placed Veltro.exe held open by a scanner): the undo fails.
  system.holdOpen(dir + "\\~Veltro-new-1\\resources\\node\\node.exe");
  system.failMovesAfter(4);
  const auto result = replaceFiles(system, dir, staged, aside, earlierFiles, newFiles);
  EXPECT_EQ(result.outcome, Outcome::needsRepair);
  EXPECT_EQ(result.failed, "resources\\node\\node.exe");
  for (const auto &f : earlierFiles)
    EXPECT_EQ(system.bytes(joinPath(joinPath(dir, aside), f)), "earlier")
        << f << " is kept where it was set aside";
  EXPECT_TRUE(system.exists(joinPath(dir, journalName))) << "the next start tries again";
  // Once the files are free, the next start puts the earlier install back.
  system.failMovesAfter(-1);
  system.release(dir + "\\~Veltro-new-1\\resources\\node\\node.exe");
  EXPECT_EQ(recoverFiles(system, dir), Recovery::rolledBack);
  EXPECT_EQ(contents(system), earlierState());
}

TEST(ReplaceFiles, AJournalThatCannotBeWrittenChangesNothing) {
  auto system = updating();
  system.failWrites();
  EXPECT_EQ(replaceFiles(system, dir, staged, aside, earlierFiles, newFiles).outcome, Outcome::keptEarlier);
  EXPECT_EQ(contents(system), earlierState());
}

// A run killed after each number of moves (3 set aside, then 3 placed, then the list and the
// uninstaller): nothing moves from there on, its own undo included, as if it had ended there. The
// next start puts the earlier install back.
class InterruptedTest : public testing::TestWithParam<int> {};

TEST_P(InterruptedTest, RolledBackByTheNextStart) {
  auto system = updating();
  system.failMovesAfter(GetParam());
  EXPECT_NE(replaceFiles(system, dir, staged, aside, earlierFiles, newFiles).outcome, Outcome::replaced);
  system.failMovesAfter(-1);
  EXPECT_EQ(recoverFiles(system, dir), GetParam() == 0 ? Recovery::none : Recovery::rolledBack);
  EXPECT_EQ(contents(system), earlierState());
  EXPECT_EQ(recoverFiles(system, dir), Recovery::none);
}

INSTANTIATE_TEST_SUITE_P(Moves, InterruptedTest, testing::Range(0, 6));

TEST(RecoverFiles, OnceEverythingWasPlacedTheUpdateIsFinished) {
  // Killed after the journal said "done", before the set-aside files were removed.
  auto done = updating();
  const auto move = [&](const std::string &from, const std::string &to) {
    ASSERT_TRUE(done.makeFolder(parentPath(to)) && done.moveFile(from, to)) << from;
  };
  for (const auto &f : earlierFiles)
    move(joinPath(dir, f), joinPath(joinPath(dir, aside), f));
  for (const auto &f : newFiles)
    move(joinPath(joinPath(dir, staged), f), joinPath(dir, f));
  std::vector<std::string> journal{"staged " + staged, "aside " + aside};
  for (const auto &f : earlierFiles)
    journal.push_back("set aside " + f);
  for (const auto &f : newFiles)
    journal.push_back("placed " + f);
  journal.push_back("done");
  done.list(joinPath(dir, journalName), journal);
  EXPECT_EQ(recoverFiles(done, dir), Recovery::completed);
  EXPECT_EQ(contents(done),
            (std::vector<std::string>{"D:\\Apps\\Veltro\\Veltro.exe=new", "D:\\Apps\\Veltro\\notes.txt=mine",
                                      "D:\\Apps\\Veltro\\resources\\node\\node.exe=new",
                                      "D:\\Apps\\Veltro\\resources\\web\\new.html=new"}));
  EXPECT_FALSE(done.exists(joinPath(dir, aside)));
}

TEST(RecoverFiles, AJournalNamingOtherFoldersRemovesNothing) {
  auto system = updating();
  system.list(joinPath(dir, journalName), {"staged ..\\..", "aside resources", "done"});
  const auto before = contents(system);
  EXPECT_EQ(recoverFiles(system, dir), Recovery::needsRepair);
  EXPECT_EQ(contents(system), before);
}

} // namespace
