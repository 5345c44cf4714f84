// Message boxes: a GTK message dialog with the information icon and one OK button. While the tray
// runs, the dialog lives on the main loop and the calling task waits for it; before that (a second
// start, a tray that could not be made) it runs its own loop on the calling thread.
#include "../os.h"

#include "gtk_init.h"
#include "main_context.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace veltro::os {
namespace {
struct Waiter {
  std::mutex lock;
  std::condition_variable closed;
  bool done = false;
};

GtkWidget *makeDialog(const std::string &text, const std::string &caption) {
  GtkWidget *dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // GTK 3 message dialogs no longer show their type's icon by themselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget *icon = gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  return dialog;
}

void onResponse(GtkDialog *dialog, gint, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  auto *waiter = static_cast<Waiter *>(data);
  std::lock_guard guard(waiter->lock);
  waiter->done = true;
  waiter->closed.notify_all();
}
} // namespace

void messageBox(const std::string &text, const std::string &caption) {
  if (!linux_ui::gtkReady()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str()); // no display to show it on
    return;
  }
  // Before the loop runs, or on the loop's own thread: the dialog runs a loop of its own.
  if (!linux_ui::mainLoopRunning() || g_main_context_is_owner(g_main_context_default())) {
    GtkWidget *dialog = makeDialog(text, caption);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
      gtk_main_iteration();
    return;
  }
  // Each box is a window of its own, as on Windows: one open box does not hold up another.
  Waiter waiter;
  linux_ui::onMain([&] {
    GtkWidget *dialog = makeDialog(text, caption);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &waiter);
    gtk_widget_show_all(dialog);
  });
  std::unique_lock guard(waiter.lock);
  waiter.closed.wait(guard, [&] { return waiter.done; });
}

} // namespace veltro::os
