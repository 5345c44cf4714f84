// GTK and GDBus are used from one thread only, the one that runs the main loop (the thread that
// called trayRun). The launcher's tasks are threads of their own: they hand their calls over.
#pragma once

#include <functional>

namespace veltro::linux_ui {

// Whether the main loop runs (trayRun has started it and it has not ended).
bool mainLoopRunning();
void setMainLoopRunning(bool running);

// Runs `fn` on the main loop's thread and waits until it has run; on that thread itself, or when
// no loop runs, it runs at once.
void onMain(const std::function<void()> &fn);

// GTK once per process; false without a display.
bool gtkReady();

} // namespace veltro::linux_ui
