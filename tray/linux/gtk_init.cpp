#include "gtk_init.h"

#include "../os.h"

#include <gtk/gtk.h>

#include <mutex>

namespace veltro::linux_ui {

std::string programName() {
  const std::string exe = os::executablePath();
  return exe.empty() ? "Veltro" : exe.substr(exe.find_last_of('/') + 1);
}

bool gtkReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // GTK names every window it makes after the program (WM_CLASS), the tray icon's too. Named
    // before GTK starts, the icon is made with its name and shown once; naming it afterwards
    // (gtk_status_icon_set_name) unrealizes and shows again an icon the tray is already embedding,
    // and GDK then thaws updates it never froze: a Gdk-CRITICAL on standard error at every start.
    g_set_prgname(programName().c_str());
    ready = gtk_init_check(nullptr, nullptr);
  });
  return ready;
}

} // namespace veltro::linux_ui
