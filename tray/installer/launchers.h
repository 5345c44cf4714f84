// Ending the launchers of one install, as its uninstaller does: only a launcher whose program is
// that folder's Veltro.exe (by identity) is asked to quit (its tray menu's 退出, through the
// registered message), and waited for; a launcher of another install runs on.
#pragma once

#include "installer/setup_system.h"

#include <string>

namespace veltro::setup {

struct LaunchersEnded {
  int asked = 0;     // how many launchers of the install were running
  bool ended = true; // false: one still runs after the wait
};

// The launchers whose program is `folder`\Veltro.exe: their windows of class `windowClass` are sent
// `message` every 250 ms until the launchers have ended, for at most `waitMs`.
LaunchersEnded endLaunchersOf(SetupSystem &system, const std::string &folder, const std::string &windowClass,
                              const std::string &message, int waitMs);

} // namespace veltro::setup
