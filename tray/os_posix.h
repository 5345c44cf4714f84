// What only a POSIX system offers the launcher: its processes as a tree, signals to processes and
// their groups, and symbolic links. The Linux layer implements it, and so does the unit tests' fake
// OS, so that the Linux conventions are tested on every host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltro::os::posix {

std::int64_t ownId();                                      // the launcher's process id
std::int64_t ownUser();                                    // the user it runs as
std::vector<std::int64_t> childrenOf(std::int64_t parent); // running processes whose parent it is
std::vector<std::int64_t> allProcesses();                  // every running process the system lists

// A running process held, so that a signal sent later reaches that process and never one that
// has been given its id since (a pidfd where the kernel has them, else its id and start time).
struct Held;
using HeldProcess = std::shared_ptr<const Held>;
HeldProcess hold(std::int64_t pid); // null when no such process runs
std::int64_t heldId(const HeldProcess &process);
bool stillRuns(const HeldProcess &process); // it has not ended (a zombie has)
// SIGTERM, or with `force` SIGKILL, to the held process; nothing once it has ended.
void signal(const HeldProcess &process, bool force);
// The same to the process group `group`, which `leader` leads or led (null: it had ended when it
// was to be held). Nothing when the id is now another process's: that group would not be its.
void signalGroup(std::int64_t group, const HeldProcess &leader, bool force);
bool groupExists(std::int64_t group); // any process is still in it

// What the symbolic link at `path` points to, as written in it; none when it is no link.
std::optional<std::string> readLink(const std::string &path);

} // namespace veltro::os::posix
