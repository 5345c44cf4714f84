#include "proxy_setup.h"

#include "beside_program.h"

#include <glib.h>

#include <string>

namespace korvi::gtk {

void useLoopbackDirectProxy() {
  std::string value = besideProgram(kGioModuleFolder);
  if (value.empty())
    return;
  if (const gchar *before = g_getenv("GIO_EXTRA_MODULES"); before && *before)
    value += std::string(":") + before;
  g_setenv("GIO_EXTRA_MODULES", value.c_str(), TRUE);
}

} // namespace korvi::gtk
