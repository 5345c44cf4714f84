#include "proxy_setup.h"

#include <glib.h>

#include <string>

namespace korvi::gtk {

void useLoopbackDirectProxy() {
  gchar *program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program)
    return;
  gchar *folder = g_path_get_dirname(program);
  gchar *modules = g_build_filename(folder, kGioModuleFolder, nullptr);
  std::string value = modules;
  if (const gchar *before = g_getenv("GIO_EXTRA_MODULES"); before && *before)
    value += std::string(":") + before;
  g_setenv("GIO_EXTRA_MODULES", value.c_str(), TRUE);
  g_free(modules);
  g_free(folder);
  g_free(program);
}

} // namespace korvi::gtk
