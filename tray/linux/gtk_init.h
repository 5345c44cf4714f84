// GTK, initialised once per process.
#pragma once

#include <string>

namespace veltro::linux_ui {

bool gtkReady(); // false without a display

// The launcher's name on the desktop: its executable's file name, whatever link started it.
std::string programName();

} // namespace veltro::linux_ui
