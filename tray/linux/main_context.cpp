#include "main_context.h"

#include <gtk/gtk.h>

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
} // namespace

bool mainLoopRunning() {
  return running;
}
void setMainLoopRunning(bool value) {
  running = value;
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

bool gtkReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
  return ready;
}

} // namespace veltro::linux_ui
