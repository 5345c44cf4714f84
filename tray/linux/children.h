// The launcher's children on Linux: one reaper collects every child that ends, those the launcher
// started, and those that came to it as the child subreaper of what it started (main_linux.cpp),
// which nobody else would collect. A started child's end is handed to whoever waits for it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace veltro::os {

struct Ending {
  bool done = false;
  int code = -1;     // the exit code; -1 when a signal ended it
  bool tied = false; // started tied to the launcher (service_tie.h)
  int tie = -1;      // the write end of its keeper's pipe, closed once it has ended
};

struct Children {
  std::mutex lock; // everything here
  std::condition_variable changed;
  std::map<pid_t, std::shared_ptr<Ending>> started; // started and not yet collected
  unsigned long spawns = 0;                         // how many were started, ever
  bool reaping = false;                             // the reaper runs
};
// The one registry, made on first use and never destroyed: the reaper waits on it for the life of
// the process.
Children &children();

// Collects children for good; started once, by the first spawn.
void reap();

struct Process {
  pid_t pid = 0;
  std::shared_ptr<Ending> ending;
};

} // namespace veltro::os
