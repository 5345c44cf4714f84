#include "runtime.h"

#include "paths.h"

namespace veltro {

std::string helperRuntime(std::string_view resourcesDir, std::string_view helperName) {
  return joinPath({resourcesDir, "node", std::string(helperName) + ".exe"});
}

std::string nodeRuntime(std::string_view resourcesDir) {
  return joinPath({resourcesDir, "node", "node.exe"});
}

bool isServiceImage(std::string_view image, std::string_view resourcesDir, std::string_view helperName) {
  return samePath(image, helperRuntime(resourcesDir, helperName)) ||
         samePath(image, nodeRuntime(resourcesDir));
}

} // namespace veltro
