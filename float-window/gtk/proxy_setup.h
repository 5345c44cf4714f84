#pragma once
// Loopback hosts past any proxy: the GIO module beside the program (proxy/loopback_direct.cpp) is
// put on GIO_EXTRA_MODULES, for this process and the web engine's, which inherit the environment.
namespace korvi::gtk {

inline constexpr const char *kGioModuleFolder = "korvi-gio-modules";

// Call before GIO or GTK starts and before any thread does. Folders the user put on
// GIO_EXTRA_MODULES stay, after ours.
void useLoopbackDirectProxy();

} // namespace korvi::gtk
