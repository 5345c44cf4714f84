#include "beside_program.h"

#include "common/process.h"

#include <glib.h>

namespace korvi::gtk {

std::string besideProgram(const char *name) {
  const auto program = common::ownProgram();
  if (!program)
    return {};
  gchar *folder = g_path_get_dirname(program->c_str());
  gchar *path = g_build_filename(folder, name, nullptr);
  std::string out = path;
  g_free(path);
  g_free(folder);
  return out;
}

} // namespace korvi::gtk
