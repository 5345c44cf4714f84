#include "gtk_init.h"

#include <gtk/gtk.h>

#include <mutex>

namespace veltro::linux_ui {

bool gtkReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
  return ready;
}

} // namespace veltro::linux_ui
