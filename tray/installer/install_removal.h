// Removing an install of ours: the files its list names (without a list, those this version
// installs), its list and its uninstaller, each folder this leaves empty, and its folder when
// nothing else is left in it. Nothing else: the user's files stay, a folder that is not ours loses
// nothing, and no file inside `keep` (the folder an update has just installed into, perhaps the
// same folder under another spelling) is touched. Also which of the shortcut, the Run value and the
// Apps entry name an install's folder, so that an uninstaller leaves another install's alone.
#pragma once

#include "installer/setup_system.h"

#include <string>
#include <vector>

namespace veltro::setup {

struct Removal {
  bool ours = false;             // false: the folder held no install of ours; nothing was removed
  std::vector<std::string> kept; // files of the install that could not be removed
};

Removal removeInstall(SetupSystem &system, const std::string &uninstaller, const std::string &folder,
                      const std::string &appsLocation, const std::string &keep,
                      const std::vector<std::string> &versionFiles);

// The program a command line (a Run value: `"C:\…\Veltro.exe" --autostart`) starts.
std::string commandProgram(const std::string &commandLine);

struct Entries {
  bool run = false;      // the Run value starts a program in the folder
  bool apps = false;     // the Apps entry's InstallLocation is the folder
  bool shortcut = false; // the shortcut starts a program in the folder
};
Entries entriesNaming(SetupSystem &system, const std::string &folder, const std::string &runCommand,
                      const std::string &appsLocation, const std::string &shortcut);

} // namespace veltro::setup
