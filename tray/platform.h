// Which operating system's conventions the launcher follows: its paths, names and programs.
#pragma once

namespace veltro {

enum class Platform { Windows, Linux };

} // namespace veltro
