// The service's tie to the launcher: a child that ends with the launcher, however the launcher ends.
#pragma once

#include "children.h"

#include <functional>

namespace veltro::os {

// Runs `fn` on the one thread that starts the children tied to the launcher, and returns when it
// has run.
void onLastingThread(const std::function<void()> &fn);

// Starts `program` tied to the launcher, known to the reaper with `ending`; on the lasting thread.
// 0, or the system's error number.
int spawnTied(const char *program, char *const argv[], char *const envp[],
              const std::shared_ptr<Ending> &ending, pid_t &pid);

} // namespace veltro::os
