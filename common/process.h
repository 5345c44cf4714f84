// The program file a process runs, the same for both programs: the launcher tells its service by it
// (Windows) and finds its resources beside its own; the window tells whether the id in its pid file
// is another window, and finds its web process extension beside itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace common {

// The full path of the program file that the process `pid` runs, as the system names it; none when
// there is no such process, when it has ended (also one not yet collected), or when this user may
// not read it. A program file replaced or removed since the process started (an upgrade) is still
// named by its path.
std::optional<std::string> programOf(std::int64_t pid);

// The program file of this process; none when the system cannot tell.
std::optional<std::string> ownProgram();

} // namespace common
