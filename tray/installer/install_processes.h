// Ending the processes that run an install's programs (a service whose launcher was killed keeps
// resources\node\node.exe open): only this user's, in this session, whose program is one of the
// install's files by identity (whatever spelling of the folder it was started through). Other
// programs, also one named like ours elsewhere, and other sessions' and users' processes run on.
// The list gives each process's session and user without opening it, so a process this user may
// not open (a service's, another user's) stops nothing; one of this session and user whose program
// cannot be read may be ours, and is not taken for absent.
#pragma once

#include "installer/setup_system.h"

#include <string>
#include <vector>

namespace veltro::setup {

enum class Ending { ended, stillRunning, unexamined };

struct ProcessesEnded {
  Ending ending = Ending::ended;
  std::string unexamined; // the name of the process that could not be examined
};

// Pass after pass (at most five) until a pass finds none of `files` (relative to `folder`) running.
ProcessesEnded endInstalledProcesses(SetupSystem &system, const std::string &folder,
                                     const std::vector<std::string> &files);

} // namespace veltro::setup
