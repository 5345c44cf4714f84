/*
 * Asks every launcher whose program has the same file identity as the folder's Veltro.exe to quit,
 * sending its windows the message again every 250 ms until all those processes have ended or the
 * wait runs out.
 */
#include "installer/launchers.h"

#include "installer/install_paths.h"

#include <algorithm>
#include <vector>

namespace veltro::setup {

namespace {

constexpr int askEvery = 250;

} // namespace

LaunchersEnded endLaunchersOf(SetupSystem &system, const std::string &folder, const std::string &windowClass,
                              const std::string &message, int waitMs) {
  LaunchersEnded result;
  const auto program = system.identity(joinPath(folder, "Veltro.exe"));
  if (!program)
    return result;
  std::vector<std::uint32_t> ours;
  // waited counts only the sleeps, not the time spent in sendMessage; once matched, a process
  // stays in ours and is still waited for after its windows close.
  for (int waited = 0;; waited += askEvery) {
    for (const auto &window : system.windowsOfClass(windowClass)) {
      const bool known = std::find(ours.begin(), ours.end(), window.process) != ours.end();
      if (!known) {
        const auto path = system.processProgram(window.process);
        if (!path || system.identity(*path) != program)
          continue;
        ours.push_back(window.process);
      }
      system.sendMessage(window, message);
    }
    result.asked = static_cast<int>(ours.size());
    // With no matching launcher, ours is empty and all_of is true, so the result is asked 0, ended
    // true.
    if (std::all_of(ours.begin(), ours.end(), [&](std::uint32_t p) { return system.hasEnded(p); }))
      return result;
    if (waited >= waitMs) {
      result.ended = false;
      return result;
    }
    system.sleep(askEvery);
  }
}

} // namespace veltro::setup
