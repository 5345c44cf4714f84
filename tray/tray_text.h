// Texts that the tray facility shows: menu titles and the icon's tooltip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltro {

// What the notification area keeps of a tooltip: 127 UTF-16 units.
constexpr std::size_t kTooltipUnits = 127;

// A Win32 menu reads "&" as "underline the next letter": each "&" is doubled to show as itself.
std::string menuLabel(std::string_view title);

// A dbusmenu label reads "_" as "underline the next letter": each "_" is doubled to show as itself
// ("&" has no meaning there).
std::string dbusmenuLabel(std::string_view title);

// `name` followed by `suffix` within `limit` UTF-16 units. The suffix stays whole (it carries the
// port or the time-out); the name is cut at a character boundary, never between the two halves of
// a surrogate pair.
std::string trayTooltip(std::string_view name, std::string_view suffix, std::size_t limit = kTooltipUnits);

} // namespace veltro
