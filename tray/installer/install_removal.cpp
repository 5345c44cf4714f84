/*
 * Removes an install's own files only when installKind finds an install of ours in the folder,
 * skipping any file inside keep, then removes the folders this leaves empty. It also tells which
 * of the Run command, the Apps location and a shortcut's target lie in a given folder, comparing
 * folders with sameFolder rather than by spelling.
 */
#include "installer/install_removal.h"

#include "installer/install_identity.h"
#include "installer/install_paths.h"

namespace veltro::setup {

Removal removeInstall(SetupSystem &system, const std::string &uninstaller, const std::string &folder,
                      const std::string &appsLocation, const std::string &keep,
                      const std::vector<std::string> &versionFiles) {
  Removal removal;
  const auto kind = installKind(system, uninstaller, folder, appsLocation);
  if (kind == InstallKind::none)
    return removal;
  // From here on the folder counts as ours even if every removal below fails; each file that could
  // not be removed goes to kept by its relative name.
  removal.ours = true;
  for (const auto &file : ownFiles(system, kind, uninstaller, folder, versionFiles)) {
    const auto path = joinPath(folder, file);
    if (!system.isFile(path) || (!keep.empty() && isInside(system, path, keep)))
      continue;
    if (!system.removeFile(path)) {
      removal.kept.push_back(file);
      continue;
    }
    // The folders this leaves empty, up to the install's own (one per level of the path).
    for (auto at = parentPath(file); !at.empty(); at = parentPath(at))
      system.removeEmptyFolder(joinPath(folder, at));
  }
  // The install folder itself goes only when it is empty and not inside keep, so an update that
  // reinstalled into this same folder keeps it.
  if (keep.empty() || !isInside(system, folder, keep))
    system.removeEmptyFolder(folder);
  return removal;
}

std::string commandProgram(const std::string &commandLine) {
  if (!commandLine.empty() && commandLine.front() == '"') {
    const auto end = commandLine.find('"', 1);
    // An unclosed quote yields an empty program; unquoted, `C:\A B\V.exe --x` yields `C:\A`,
    // because the first space ends it.
    return end == std::string::npos ? std::string() : commandLine.substr(1, end - 1);
  }
  return commandLine.substr(0, commandLine.find(' '));
}

Entries entriesNaming(SetupSystem &system, const std::string &folder, const std::string &runCommand,
                      const std::string &appsLocation, const std::string &shortcut) {
  auto inFolder = [&](const std::string &program) {
    return !program.empty() && sameFolder(system, parentPath(program), folder);
  };
  Entries entries;
  entries.run = inFolder(commandProgram(runCommand));
  entries.apps = sameFolder(system, appsLocation, folder);
  if (!shortcut.empty())
    entries.shortcut = inFolder(system.shortcutTarget(shortcut).value_or(""));
  return entries;
}

} // namespace veltro::setup
