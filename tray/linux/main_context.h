// GTK and GDBus are used from one thread only, the one that runs the main loop (the thread that
// called trayRun). The launcher's tasks are threads of their own: they hand their calls over.
#pragma once

#include <glib.h>

#include <functional>

namespace veltro::linux_ui {

// Runs `loop` on the calling thread until it quits. `started` runs inside the loop once it owns the
// main context, so that whatever it starts can hand its calls over from the first one on.
void runMainLoop(GMainLoop *loop, std::function<void()> started);

// Whether the main loop runs and owns the main context (or has run: the process is then ending).
bool mainLoopRunning();

// Runs `fn` on the main loop's thread and waits until it has run; on that thread itself, or before
// the loop runs, it runs at once.
void onMain(const std::function<void()> &fn);

} // namespace veltro::linux_ui
