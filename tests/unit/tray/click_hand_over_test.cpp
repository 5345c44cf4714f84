// The click hand-over between the tray's event loop and the task that reads the menu.
#include "click_hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using veltro::ClickHandOver;

// Hands `id` over and over until the waiting task has it (the task may not wait yet at first).
void handUntilTaken(ClickHandOver &clicks, int id, std::future<int> &taken) {
  while (taken.wait_for(5ms) != std::future_status::ready)
    clicks.hand(id);
}

TEST(ClickHandOver, TheWaitingTaskGetsTheClick) {
  ClickHandOver clicks;
  auto taken = std::async(std::launch::async, [&] { return clicks.wait(); });
  handUntilTaken(clicks, 2, taken);
  EXPECT_EQ(taken.get(), 2);
}

TEST(ClickHandOver, AClickWhileNobodyWaitsIsDropped) {
  ClickHandOver clicks;
  clicks.hand(5); // nobody waits
  auto taken = std::async(std::launch::async, [&] { return clicks.wait(); });
  EXPECT_EQ(taken.wait_for(200ms), std::future_status::timeout) << "the dropped click was kept";
  handUntilTaken(clicks, 1, taken);
  EXPECT_EQ(taken.get(), 1);
}

} // namespace
