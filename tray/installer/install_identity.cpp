#include "installer/install_identity.h"

#include "installer/install_paths.h"

#include <algorithm>

namespace veltro::setup {

namespace {

// A list longer than this is not one of ours.
constexpr std::size_t maxListBytes = 4 << 20;

bool containsPath(const std::vector<std::string> &paths, const std::string &path) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string &p) { return sameText(p, path); });
}

} // namespace

bool sameFolder(SetupSystem &system, const std::string &a, const std::string &b) {
  if (a.empty() || b.empty())
    return false;
  const auto first = system.identity(a);
  const auto second = system.identity(b);
  if (first && second)
    return *first == *second;
  if (first || second)
    return false;
  return sameText(system.fullPath(a), system.fullPath(b));
}

bool isInside(SetupSystem &system, const std::string &path, const std::string &folder) {
  const auto target = system.identity(folder);
  if (!target)
    return false;
  // At most one step per "\" of the path: each step goes one folder up.
  for (std::string at = system.fullPath(path); !at.empty(); at = parentPath(at)) {
    if (const auto here = system.identity(at); here && *here == *target)
      return true;
  }
  return false;
}

InstallKind installKind(SetupSystem &system, const std::string &uninstaller, const std::string &folder,
                        const std::string &appsLocation) {
  if (system.isFile(joinPath(folder, uninstaller)))
    return InstallKind::current;
  if (system.isFile(joinPath(folder, earlierUninstallerName)) && sameFolder(system, folder, appsLocation))
    return InstallKind::earlier;
  return InstallKind::none;
}

std::optional<std::vector<std::string>> readFileList(SetupSystem &system, const std::string &path) {
  const auto bytes = system.readFile(path);
  if (!bytes || bytes->size() > maxListBytes)
    return std::nullopt;
  std::vector<std::string> files;
  for (const auto &line : listLines(*bytes))
    if (auto inside = insidePath(line))
      files.push_back(std::move(*inside));
  return files;
}

std::optional<std::vector<std::string>> listedFiles(SetupSystem &system, const std::string &folder) {
  return readFileList(system, joinPath(folder, fileListName));
}

std::vector<std::string> ownFiles(SetupSystem &system, InstallKind kind, const std::string &uninstaller,
                                  const std::string &folder, const std::vector<std::string> &versionFiles) {
  if (kind == InstallKind::none)
    return {};
  auto files = listedFiles(system, folder).value_or(versionFiles);
  files.push_back(fileListName);
  files.push_back(kind == InstallKind::current ? uninstaller : earlierUninstallerName);
  return files;
}

std::optional<std::string> firstForeignFile(SetupSystem &system, const std::string &uninstaller,
                                            const std::string &folder, const std::string &appsLocation,
                                            const std::vector<std::string> &newFiles) {
  const auto kind = installKind(system, uninstaller, folder, appsLocation);
  const auto own = ownFiles(system, kind, uninstaller, folder, newFiles);
  std::vector<std::string> placed = newFiles;
  placed.push_back(fileListName);
  placed.push_back(uninstaller);
  for (const auto &file : placed) {
    if (system.exists(joinPath(folder, file)) && !containsPath(own, file))
      return file;
  }
  return std::nullopt;
}

} // namespace veltro::setup
