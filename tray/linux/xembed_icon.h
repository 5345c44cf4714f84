// The XEmbed icon (GtkStatusIcon): shown while no StatusNotifierWatcher has the item, and embedded
// by an X system tray as soon as there is one.
#pragma once

namespace veltro::linux_ui {

// Brings the icon up to the tray's state: made, shown or hidden, its image and tooltip.
void updateStatusIcon();
bool statusIconEmbedded();

} // namespace veltro::linux_ui
