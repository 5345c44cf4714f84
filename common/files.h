// Whole-file reads of regular files only, the same for both programs: a state file, a brand file or
// a pid file is small, and whatever else may lie at its path (a folder, a named pipe, a device, a
// file that is too long or grows while it is read) must neither block the reader nor fill its memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace common {

// The whole content of the regular file at `path` (UTF-8) when it holds at most `maxBytes`; none for
// anything else (missing, no access, a folder, a pipe or device, too long). Never blocks on what it
// opens; opened so that a writer may replace or remove the file meanwhile.
std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes);

} // namespace common
