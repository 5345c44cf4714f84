// What /proc shows of a process, as the Linux layer reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltro::os {

// The NUL-separated texts of /proc/<pid>/<what> ("cmdline", "environ"); empty when unreadable.
std::vector<std::string> procList(std::int64_t pid, const char *what);
// What /proc/<pid>/stat tells: the state ('Z' for a zombie), the parent, the start time (clock
// ticks since boot); none when the process is gone.
struct ProcStat {
  char state = '?';
  std::int64_t parent = 0;
  std::uint64_t startTime = 0;
};
std::optional<ProcStat> procStat(std::int64_t pid);
// The user who owns /proc/<pid>: the process's user; none when it is gone.
std::optional<std::int64_t> procOwner(std::int64_t pid);
// An id the system could give a process.
bool validPid(std::int64_t pid);

} // namespace veltro::os
