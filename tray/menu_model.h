// The tray's menu as the launcher builds it: its entries, the clicks on them and the request to
// quit. Each tray facility only shows it and hands its clicks over.
#pragma once

#include "click_hand_over.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace veltro {

class TrayMenu {
public:
  struct Item {
    std::string label; // as this system's menus read it (escaped by the conventions)
    bool separator = false;
  };

  // The entries are added by the launcher's task while the facility may read them.
  int addItem(std::string label) { return add({std::move(label), false}); }
  void addSeparator() { add({"", true}); }
  std::vector<Item> items() const {
    std::lock_guard guard(lock);
    return entries;
  }
  // The facility's: called after each change, on the task that made it.
  void onChange(std::function<void()> call) {
    std::lock_guard guard(lock);
    notify = std::move(call);
  }

  // A click on entry `id`, from the facility; dropped unless a task waits for one (ClickHandOver).
  void click(int id) { clicks.hand(id); }
  int waitClick() { return clicks.wait(); }

  // The launcher is quitting: from then on the facility lets its loop end (and only then).
  void requestQuit() { quitRequested = true; }
  bool quitAsked() const { return quitRequested; }

private:
  int add(Item item) {
    std::function<void()> call;
    int id;
    {
      std::lock_guard guard(lock);
      entries.push_back(std::move(item));
      id = static_cast<int>(entries.size() - 1);
      call = notify;
    }
    if (call)
      call();
    return id;
  }

  mutable std::mutex lock; // guards entries and notify
  std::vector<Item> entries;
  std::function<void()> notify;
  ClickHandOver clicks;                   // its own lock
  std::atomic<bool> quitRequested{false}; // set once, by Quit
};

} // namespace veltro
