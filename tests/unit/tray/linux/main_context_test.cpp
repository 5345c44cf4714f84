// The Linux tray's main loop: the ready task starts only once the loop owns the main context, so
// that its GTK and GDBus calls are handed over to the loop's thread from the first one on.
#include "main_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(MainLoop, TheReadyTaskStartsOnceTheLoopOwnsTheContext) {
  GMainContext *context = g_main_context_default();
  // Another thread holds the main context while the loop starts, as a slow start of the loop's
  // thread would leave it: a task started before the loop has the context would show it now.
  std::promise<void> held;
  std::thread holder([&] {
    g_main_context_acquire(context);
    held.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_main_context_release(context);
  });
  held.get_future().wait();

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  std::thread task;
  bool loopRan = false, taskOwned = true;
  std::thread::id handedTo;
  veltro::linux_ui::runMainLoop(loop, [&] {
    task = std::thread([&] {
      loopRan = g_main_loop_is_running(loop);
      taskOwned = g_main_context_acquire(context);
      if (taskOwned)
        g_main_context_release(context);
      veltro::linux_ui::onMain([&] { handedTo = std::this_thread::get_id(); });
      g_main_loop_quit(loop);
    });
  });
  task.join();
  holder.join();
  g_main_loop_unref(loop);
  EXPECT_TRUE(loopRan) << "the task started before the loop ran";
  EXPECT_FALSE(taskOwned) << "the task could take the main context for itself";
  EXPECT_EQ(handedTo, std::this_thread::get_id()) << "a call of the task ran off the loop's thread";
  EXPECT_TRUE(veltro::linux_ui::mainLoopRunning());
}

} // namespace
