// Where the service's runtime lives, and whether a process image is that runtime.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace veltro {

// resourcesDir\node\<helperName>.exe (resources/node/<helperName> on Linux), the runtime the
// launcher prefers.
std::string helperRuntime(std::string_view resourcesDir, std::string_view helperName,
                          Platform platform = Platform::Windows);
// resourcesDir\node\node.exe (resources/node/node), used when the preferred one does not exist.
std::string nodeRuntime(std::string_view resourcesDir, Platform platform = Platform::Windows);

// True when `image` (a process's full image path) is one of the two runtimes above, or `extra` when
// that is not empty (on Linux, the node found on PATH that the launcher starts). Process ids are
// reused, so an id from the state file counts as the service only when its image says so.
bool isServiceImage(std::string_view image, std::string_view resourcesDir, std::string_view helperName,
                    Platform platform = Platform::Windows, std::string_view extra = {});

} // namespace veltro
