// Tasks and time on a real system, the same for Windows and Linux: a task is a detached thread,
// time is the steady clock. The unit tests' fake OS has its own virtual clock instead.
#include "os.h"

#include <thread>

namespace veltro::os {

void startTask(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}
Clock::time_point now() {
  return Clock::now();
}
void sleepFor(Clock::duration d) {
  std::this_thread::sleep_for(d);
}

} // namespace veltro::os
