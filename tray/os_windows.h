// What only Windows offers the launcher. The Windows layer implements it, and so does the unit
// tests' fake OS, so that the Windows conventions are tested on every host.
#pragma once

#include <string>

namespace veltro::os::windows {

std::string localAppDataFolder(); // the user's Local AppData known folder; "" when unknown

} // namespace veltro::os::windows
