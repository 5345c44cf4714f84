// The application: the main loop, timers, the main queue, the signal pipe's watch and termination.
#include "gtk_support.h"
#include "posix/posix_system.h"

#include <glib-unix.h>

namespace korvi {

using namespace gtk;

GtkPlatform::GtkPlatform(PosixSystem &system) {
  loop = g_main_loop_new(nullptr, FALSE);
  // No time limit here: the heartbeat's own deadline cancels a request that takes too long.
  soup = soup_session_new();
  if (system.signalFd() >= 0)
    signalWatch = g_unix_fd_add(
        system.signalFd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<PosixSystem *>(data)->deliverCaughtSignals();
          return G_SOURCE_CONTINUE;
        },
        &system);
}

GtkPlatform::~GtkPlatform() {
  if (signalWatch)
    g_source_remove(signalWatch);
  if (screensWatch)
    g_signal_handler_disconnect(gdk_screen_get_default(), screensWatch);
  std::vector<RequestRef> open;
  for (const auto &entry : requests)
    open.push_back(entry.first);
  for (RequestRef ref : open)
    cancelRequest(ref);
  if (soup)
    g_object_unref(soup);
  if (bus)
    g_object_unref(bus);
  g_main_loop_unref(loop);
}

int GtkPlatform::run(const std::vector<std::string> &arguments) {
  if (auto c = controller())
    c->onLaunched(arguments);
  if (!terminating)
    g_main_loop_run(loop);
  return 0;
}

void GtkPlatform::terminate() {
  if (terminating)
    return;
  terminating = true;
  if (auto c = controller())
    c->onTerminating();
  saveFrame();
  if (g_main_loop_is_running(loop))
    g_main_loop_quit(loop);
}

TimerRef GtkPlatform::scheduleTimer(double seconds, bool repeats, std::function<void()> action) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000), runCallback,
                            new Callback{std::move(action), repeats}, freeCallback);
}

void GtkPlatform::cancelTimer(TimerRef timer) {
  // A one-shot timer that has fired is gone already; its id is not reused while we run.
  if (GSource *source = g_main_context_find_source_by_id(nullptr, static_cast<guint>(timer)))
    g_source_destroy(source);
}

void GtkPlatform::runSoon(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runCallback, new Callback{std::move(task), false}, freeCallback);
}

} // namespace korvi
