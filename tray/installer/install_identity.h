// Which folder holds an install of ours, and whether two paths name one folder. Only what this
// product alone writes makes a folder ours: its product-specific uninstaller ("Uninstall
// Veltro.exe"), or, for an install made by an earlier installer (its uninstaller "uninstall.exe"),
// the Apps entry naming that folder. A file that merely bears a name we use is not ours.
#pragma once

#include "installer/setup_system.h"

#include <optional>
#include <string>
#include <vector>

namespace veltro::setup {

// Beside the uninstaller: every file the install put there, relative to its folder, one a line.
inline constexpr const char *fileListName = "installed-files.txt";
// The uninstaller's name before it bore the product's.
inline constexpr const char *earlierUninstallerName = "uninstall.exe";

enum class InstallKind {
  none,    // not ours
  current, // holds our product's uninstaller
  earlier, // an earlier installer's: "uninstall.exe" in the folder the Apps entry names
};

// Whether `a` and `b` are one folder: by identity when both exist, otherwise as full paths compared
// as Windows compares names.
bool sameFolder(SetupSystem &system, const std::string &a, const std::string &b);

// Whether `path` lies inside `folder` (or is it), by identity of each folder above it.
bool isInside(SetupSystem &system, const std::string &path, const std::string &folder);

// What `folder` holds. `uninstaller` is our product's uninstaller's name; `appsLocation` the folder
// our Apps entry names (empty without one).
InstallKind installKind(SetupSystem &system, const std::string &uninstaller, const std::string &folder,
                        const std::string &appsLocation);

// The paths a list file names that stay inside its folder; none when it cannot be read.
std::optional<std::vector<std::string>> readFileList(SetupSystem &system, const std::string &path);

// The paths the list in `folder` names that stay inside it; none without a readable list.
std::optional<std::vector<std::string>> listedFiles(SetupSystem &system, const std::string &folder);

// The files an install in `folder` of the given kind may replace or remove as its own: what its
// list names (without a list, `versionFiles`, the files this version installs), its list and its
// uninstaller. Nothing for a folder that is not ours.
std::vector<std::string> ownFiles(SetupSystem &system, InstallKind kind, const std::string &uninstaller,
                                  const std::string &folder, const std::vector<std::string> &versionFiles);

// The first of `newFiles` (and of our list and uninstaller) that lies in `folder` but is not ours
// to replace: another program's file under one of our names. None when every one is free or ours.
std::optional<std::string> firstForeignFile(SetupSystem &system, const std::string &uninstaller,
                                            const std::string &folder, const std::string &appsLocation,
                                            const std::vector<std::string> &newFiles);

} // namespace veltro::setup
