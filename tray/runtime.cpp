#include "runtime.h"

#include "paths.h"
#include "posix_paths.h"

namespace veltro {

std::string helperRuntime(std::string_view resourcesDir, std::string_view helperName, Platform platform) {
  if (platform == Platform::Linux)
    return posix::joinPath({resourcesDir, "node", helperName});
  return joinPath({resourcesDir, "node", std::string(helperName) + ".exe"});
}

std::string nodeRuntime(std::string_view resourcesDir, Platform platform) {
  if (platform == Platform::Linux)
    return posix::joinPath({resourcesDir, "node", "node"});
  return joinPath({resourcesDir, "node", "node.exe"});
}

bool isServiceImage(std::string_view image, std::string_view resourcesDir, std::string_view helperName,
                    Platform platform, std::string_view extra) {
  const auto same = platform == Platform::Linux ? posix::samePath : samePath;
  return same(image, helperRuntime(resourcesDir, helperName, platform)) ||
         same(image, nodeRuntime(resourcesDir, platform)) || (!extra.empty() && same(image, extra));
}

} // namespace veltro
