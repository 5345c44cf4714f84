#include "posix_paths.h"

#include "paths.h"

#include <vector>

namespace veltro::posix {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  const std::vector<std::string_view> parts = pathElements(path, rooted, [](char c) { return c == '/'; });
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k)
      out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  return joinElements(elements, '/', cleanPath);
}

std::string parentDir(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos)
    return ".";
  return cleanPath(slash == 0 ? "/" : path.substr(0, slash));
}

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

bool samePath(std::string_view a, std::string_view b) {
  return isAbsolutePath(a) && isAbsolutePath(b) && cleanPath(a) == cleanPath(b);
}

} // namespace veltro::posix
