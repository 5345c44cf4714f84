#include "paths.h"

#include <vector>

namespace veltro {
namespace {
bool isSep(char c) {
  return c == '\\' || c == '/';
}

// Length of the volume prefix: "C:" or "\\server\share".
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n]))
      ++n;
    if (n + 1 < p.size() && !isSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !isSep(p[n]))
        ++n;
      return n;
    }
  }
  return 0;
}
} // namespace

std::vector<std::string_view> pathElements(std::string_view path, bool rooted, bool (*isSeparator)(char)) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSeparator(path[i]))
      ++i;
    size_t j = i;
    while (j < path.size() && !isSeparator(path[j]))
      ++j;
    const std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

std::string cleanPath(std::string_view path) {
  const size_t vol = volumeLength(path);
  std::string volume(path.substr(0, vol));
  for (char &c : volume)
    if (c == '/')
      c = '\\';
  std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && isSep(rest.front());

  const std::vector<std::string_view> parts = pathElements(rest, rooted, isSep);

  std::string out = volume;
  if (rooted)
    out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k)
      out += '\\';
    out += parts[k];
  }
  if (out.size() == volume.size())
    out += '.';
  return out;
}

std::string joinElements(std::initializer_list<std::string_view> elements, char separator,
                         std::string (*clean)(std::string_view)) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty())
      continue;
    if (!joined.empty())
      joined += separator;
    joined += e;
  }
  return joined.empty() ? joined : clean(joined);
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  return joinElements(elements, '\\', cleanPath);
}

std::string parentDir(std::string_view path) {
  const size_t vol = volumeLength(path);
  size_t i = path.size();
  while (i > vol && !isSep(path[i - 1]))
    --i;
  return cleanPath(path.substr(0, i));
}

bool isAbsolutePath(std::string_view path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                     path[1] == ':' && isSep(path[2]);
  return drive || (path.size() >= 2 && isSep(path[0]) && isSep(path[1]));
}

namespace {
// "\\?\C:\x" is "C:\x", and "\\?\UNC\server\share" is "\\server\share".
std::string withoutLongPrefix(std::string_view path) {
  if (path.size() < 4 || !isSep(path[0]) || !isSep(path[1]) || path[2] != '?' || !isSep(path[3]))
    return std::string(path);
  std::string_view rest = path.substr(4);
  if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && isSep(rest[3]))
    return "\\\\" + std::string(rest.substr(4));
  return std::string(rest);
}

char foldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
} // namespace

bool samePath(std::string_view a, std::string_view b) {
  const std::string left = withoutLongPrefix(a), right = withoutLongPrefix(b);
  if (!isAbsolutePath(left) || !isAbsolutePath(right))
    return false;
  const std::string x = cleanPath(left), y = cleanPath(right);
  if (x.size() != y.size())
    return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (foldAscii(x[i]) != foldAscii(y[i]))
      return false;
  return true;
}

} // namespace veltro
