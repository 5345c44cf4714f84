// GTK, initialised once per process.
#pragma once

namespace veltro::linux_ui {

bool gtkReady(); // false without a display

} // namespace veltro::linux_ui
