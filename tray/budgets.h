// The launcher's budgets for its service, in one place: how often a service that exits is started
// again, and how long the launcher waits for a started service to answer.
#pragma once

#include <chrono>

namespace veltro {

// Restarts: at most kRestartLimit in a window of kRestartWindow, which opens at an exit once the
// previous window has passed; each kRestartPause after the exit. Beyond that none: the tray stays.
constexpr int kRestartLimit = 3;
constexpr std::chrono::seconds kRestartWindow{60};
constexpr std::chrono::seconds kRestartPause{2};

// The readiness watch: the state file is read and its port probed kReadyAttempts times,
// kReadyInterval apart, before the launcher says the start timed out.
constexpr int kReadyAttempts = 240;
constexpr std::chrono::milliseconds kReadyInterval{500};

} // namespace veltro
