// What only a POSIX system offers the launcher: its processes as a tree, signals to processes and
// their groups, and symbolic links. The Linux layer implements it, and so does the unit tests' fake
// OS, so that the Linux conventions are tested on every host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltro::os::posix {

std::int64_t ownId();                                      // the launcher's process id
std::vector<std::int64_t> childrenOf(std::int64_t parent); // running processes whose parent it is
std::vector<std::int64_t> allProcesses();                  // every running process the system lists
// SIGTERM, or with `force` SIGKILL, to the process, or to the process group of that id (the group
// a process leads).
void signal(std::int64_t pid, bool force);
void signalGroup(std::int64_t group, bool force);
bool groupExists(std::int64_t group); // any process is still in it
// What the symbolic link at `path` points to, as written in it; none when it is no link.
std::optional<std::string> readLink(const std::string &path);

} // namespace veltro::os::posix
