// The tray icon: an ICO image of seven PNG-compressed sizes, 16 to 256 pixels (tray_icon.cpp is
// drawn at build time by resources/draw-icons.mjs).
#pragma once

#include <span>

namespace veltro {

extern const std::span<const unsigned char> trayIcon;

} // namespace veltro
