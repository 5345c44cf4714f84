// Replacing an install's files as a whole or not at all, and finishing one that was interrupted.
// The new files were unpacked into a folder of their own inside the install folder (`staged`); the
// earlier install's own files are moved into another (`aside`), then the new ones moved in. Within
// one folder each move is a rename, which happens or not. Every step is written to a journal in the
// install folder before the next one, so that a run that was killed (or lost power) is rolled back
// by the next start of the installer or uninstaller; once every new file is in place the journal
// says so, and the next start only removes what was set aside.
#pragma once

#include "installer/setup_system.h"

#include <string>
#include <vector>

namespace veltro::setup {

// The journal's name inside the install folder.
inline constexpr const char *journalName = "~update-journal.txt";

enum class Outcome {
  replaced,    // the new files are in place; the earlier ones and both folders are gone
  keptEarlier, // a step failed: the earlier files are back as they were, the new ones gone
  needsRepair, // a step failed and an earlier file could not be put back: it stays in `aside`
};

struct Replacement {
  Outcome outcome = Outcome::replaced;
  std::string failed; // the file whose move failed first, relative to its folder
};

// Replaces in `folder` the files `earlier` (relative paths; those absent are skipped) by the files
// `placed` unpacked into `staged` (a relative folder name inside `folder`), setting the earlier
// ones aside into `aside` (likewise). A new file whose place is taken fails the whole.
Replacement replaceFiles(SetupSystem &system, const std::string &folder, const std::string &staged,
                         const std::string &aside, const std::vector<std::string> &earlier,
                         const std::vector<std::string> &placed);

enum class Recovery {
  none,        // no journal: nothing was interrupted
  rolledBack,  // an interrupted replacement was undone: the earlier install is as it was
  completed,   // an interrupted replacement had placed everything: what was set aside is removed
  needsRepair, // an earlier file could not be put back (it stays where it was set aside)
};

// Finishes a replacement in `folder` that was interrupted, after its journal.
Recovery recoverFiles(SetupSystem &system, const std::string &folder);

} // namespace veltro::setup
