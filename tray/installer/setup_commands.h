// The installer's helper program as commands: the script (veltro.nsi) runs it from its plug-ins
// folder with the command's arguments and reads its output and exit code.
//
//   kind UNINSTALLER FOLDER APPS_LOCATION           "current", "earlier" or "none"
//   same FOLDER FOLDER                              "same" or "different"
//   foreign UNINSTALLER FOLDER APPS_LOCATION NEW_LIST
//       the first file NEW_LIST names (or our list, or our uninstaller) that lies in FOLDER but is
//       another program's; nothing when there is none
//   own UNINSTALLER FOLDER APPS_LOCATION VERSION_LIST OUT_LIST
//       writes to OUT_LIST the files of the install in FOLDER that may be replaced as ours (none
//       when it is not ours); prints the install's kind
//   remove UNINSTALLER FOLDER APPS_LOCATION KEEP VERSION_LIST
//       removes the install in FOLDER (see install_removal.h), never a file inside KEEP (may be
//       empty); prints "removed" or "not ours", then "kept FILE" for each file that stayed
//   entries FOLDER RUN_COMMAND APPS_LOCATION SHORTCUT
//       three digits, for the Run value, the Apps entry and the shortcut: 1 when it names FOLDER
//   launchers FOLDER WINDOW_CLASS MESSAGE
//       asks the launchers whose program is FOLDER\Veltro.exe to quit (see launchers.h) and waits
//       up to 60 s; prints "ended N" or "running N", N the launchers that were running
//   end-processes FOLDER LIST
//       ends this user's processes of this session whose program is one of the files LIST names in
//       FOLDER (see install_processes.h); prints "ended", "running NAME" or "unexamined NAME"
//   replace FOLDER STAGED ASIDE EARLIER_LIST NEW_LIST UNINSTALLER
//       replaces the files EARLIER_LIST names by those NEW_LIST names (and the list and UNINSTALLER)
//       unpacked into STAGED, as a whole (see install_transaction.h); prints "replaced", "kept
//       FILE" (the earlier install is as it was) or "repair FILE" (it could not be put back whole)
//   recover FOLDER
//       finishes a replacement that was interrupted: "none", "rolled back", "completed" or "repair"
//   running-launcher WINDOW_CLASS
//       the program of a running launcher (one with a window of that class), or nothing
//
// Lists are UTF-16LE with a byte order mark, one path relative to the folder a line, as the
// installer writes its own. Exit codes: 0 answered or done; 1 some file could not be removed;
// 64 a wrong command line; 65 a list could not be read or written.
#pragma once

#include "installer/setup_system.h"

#include <string>
#include <vector>

namespace veltro::setup {

inline constexpr int exitDone = 0;
inline constexpr int exitFilesKept = 1;
inline constexpr int exitUsage = 64;
inline constexpr int exitListUnreadable = 65;

// Runs the command `args` (without the program's name); its output goes to `out`.
int runSetupCommand(SetupSystem &system, const std::vector<std::string> &args, std::string &out);

// A list as the installer writes it: UTF-16LE with a byte order mark, CRLF after each line.
std::string listBytes(const std::vector<std::string> &lines);

} // namespace veltro::setup
