// KorviTimeFloat on Linux: the entry point. One controller, the GTK backend as its platform and the
// POSIX layer as its system.
#include "app_delegate.h"
#include "gtk_platform.h"
#include "posix/posix_system.h"

#include <cstdio>

int main(int argc, char **argv) {
  // The command line as given; gtk_init_check strips the toolkit's own options from argv.
  std::vector<std::string> args(argv, argv + argc);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("KorviTimeFloat: cannot open display\n", stderr);
    return 1;
  }
  korvi::PosixSystem system;
  korvi::GtkPlatform platform(std::move(args), system);
  auto delegate = std::make_shared<korvi::AppDelegate>(platform, system);
  platform.setApplicationDelegate(delegate);
  return platform.run();
}
