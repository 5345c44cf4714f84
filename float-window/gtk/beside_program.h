#pragma once
// What ships beside the program (its web process extension, its GIO module) is found from the
// program's own path, wherever it was installed or linked from.
#include <string>

namespace korvi::gtk {

// The path of `name` in the program's own folder; empty when the system cannot tell the program.
std::string besideProgram(const char *name);

} // namespace korvi::gtk
