// What /proc shows of a process, as the Linux layer reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltro::os {

// The NUL-separated texts of /proc/<pid>/<what> ("cmdline", "environ"); empty when unreadable.
std::vector<std::string> procList(std::int64_t pid, const char *what);
// An id the system could give a process.
bool validPid(std::int64_t pid);

} // namespace veltro::os
