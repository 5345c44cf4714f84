// KorviTimeFloat on Linux: the entry point. One controller, the GTK backend as its platform and the
// POSIX layer as its system.
#include "controller.h"
#include "gtk_platform.h"
#include "posix/posix_system.h"
#include "proxy_setup.h"

#include <cstdio>

int main(int argc, char **argv) {
  // The engine paints the page's small tiles on the CPU and composites them with GL as before:
  // the same pixels, without the GPU painting context and its caches in the web process (about
  // 12 MiB less). Read by the web process, which inherits our environment; set before any thread
  // starts. A value the user set stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // The page and the health check reach a service on this machine directly, never through the
  // user's proxy, which keeps every other address.
  korvi::gtk::useLoopbackDirectProxy();
  // X11 whenever an X display is reachable, Wayland only without one: most Linux desktops run
  // Wayland now, where no program may keep its window above others, on every workspace, place it
  // or learn its place; their X display (Xwayland) allows all four. A user's GDK_BACKEND still wins.
  gdk_set_allowed_backends("x11,*");
  // The command line as given; gtk_init_check strips the toolkit's own options from argv.
  std::vector<std::string> args(argv, argv + argc);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("KorviTimeFloat: cannot open display\n", stderr);
    return 1;
  }
  korvi::PosixSystem system;
  korvi::GtkPlatform platform(system);
  auto controller = std::make_shared<korvi::Controller>(platform, system);
  platform.setController(controller);
  return platform.run(args);
}
