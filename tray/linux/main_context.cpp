#include "main_context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace veltro::linux_ui {
namespace {
std::atomic<bool> running{false};

struct Call {
  const std::function<void()> *fn;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

gboolean runCall(gpointer data) {
  auto *call = static_cast<Call *>(data);
  (*call->fn)();
  std::lock_guard guard(call->lock);
  call->finished = true;
  call->done.notify_all();
  return G_SOURCE_REMOVE;
}

struct Start {
  std::function<void()> started;
};

gboolean whenRunning(gpointer data) {
  auto *start = static_cast<Start *>(data);
  running = true; // only now does the loop own the context
  start->started();
  delete start;
  return G_SOURCE_REMOVE;
}
} // namespace

void runMainLoop(GMainLoop *loop, std::function<void()> started) {
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, whenRunning, new Start{std::move(started)}, nullptr);
  // Left set when the loop ends: the process is ending, and a task's late call waits for ever
  // rather than making a GTK call on its own thread.
  g_main_loop_run(loop);
}

bool mainLoopRunning() {
  return running;
}

void onMain(const std::function<void()> &fn) {
  if (!running || g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  Call call{&fn, {}, {}, false};
  g_main_context_invoke(nullptr, runCall, &call);
  std::unique_lock guard(call.lock);
  call.done.wait(guard, [&] { return call.finished; });
}

} // namespace veltro::linux_ui
