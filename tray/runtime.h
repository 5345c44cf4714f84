// Where the service's runtime lives, and whether a process image is that runtime.
#pragma once

#include <string>
#include <string_view>

namespace veltro {

// resourcesDir\node\<helperName>.exe, the runtime the launcher prefers.
std::string helperRuntime(std::string_view resourcesDir, std::string_view helperName);
// resourcesDir\node\node.exe, used when the preferred one does not exist.
std::string nodeRuntime(std::string_view resourcesDir);

// True when `image` (a process's full image path) is one of the two runtimes above. Process ids are
// reused, so an id from the state file counts as the service only when its image says so.
bool isServiceImage(std::string_view image, std::string_view resourcesDir, std::string_view helperName);

} // namespace veltro
