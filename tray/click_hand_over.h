// A click on the tray's menu, handed from the tray's event loop to the one task that waits for it.
// A click while no task waits, or before the waiting task has taken the last one, is dropped: the
// launcher reads the menu one click at a time.
#pragma once

#include <condition_variable>
#include <mutex>

namespace veltro {

class ClickHandOver {
public:
  // Blocks until a click is handed over; the id of the item clicked.
  int wait() {
    std::unique_lock guard(lock);
    waiting = true;
    click = -1;
    clicked.wait(guard, [this] { return click >= 0; });
    waiting = false;
    return click;
  }

  // From the event loop: to the waiting task, if there is one and it has no click yet.
  void hand(int id) {
    std::lock_guard guard(lock);
    if (!waiting || click >= 0)
      return;
    click = id;
    clicked.notify_all();
  }

private:
  std::mutex lock;
  std::condition_variable clicked;
  bool waiting = false;
  int click = -1;
};

} // namespace veltro
