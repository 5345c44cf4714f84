#include "installer/install_paths.h"

#include "common/utf8.h"

namespace veltro::setup {

std::string joinPath(std::string_view folder, std::string_view relative) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && !relative.empty())
    path += '\\';
  path += relative;
  return path;
}

std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '\\')
    path.remove_suffix(1);
  const auto cut = path.find_last_of('\\');
  if (cut == std::string_view::npos)
    return {};
  // A drive's root keeps its "\" ("C:" alone is the drive's current folder).
  if (cut == 2 && path[1] == ':')
    return path.size() > 3 ? std::string(path.substr(0, 3)) : std::string();
  return std::string(path.substr(0, cut));
}

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::optional<std::string> insidePath(std::string_view listed) {
  std::string path(listed);
  for (char &c : path)
    if (c == '/')
      c = '\\';
  if (path.empty() || path.front() == '\\' || path.find(':') != std::string::npos)
    return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('\\', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..")
      return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::vector<std::string> listLines(std::string_view bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  if (!text.empty() && text.front() == u'\ufeff')
    text.erase(0, 1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(u'\n', start);
    if (end == std::u16string::npos)
      end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r')
      line.pop_back();
    if (!line.empty())
      lines.push_back(common::toUtf8(line));
    start = end + 1;
  }
  return lines;
}

} // namespace veltro::setup
