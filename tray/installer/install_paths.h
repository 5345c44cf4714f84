// Windows paths as text, for the installer: joining, the parent, a line of a file list as a path
// that stays inside its folder, and the list itself (UTF-16LE, one path a line).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltro::setup {

// "folder\relative" (no doubled "\").
std::string joinPath(std::string_view folder, std::string_view relative);
// The folder that holds `path`; empty for a path without a "\" and for a drive's root.
std::string parentPath(std::string_view path);
// Equal as Windows compares names: ASCII letters without case, other letters exactly.
bool sameText(std::string_view a, std::string_view b);

// A listed path with "/" read as "\", when it stays inside its folder: not empty, no drive or
// stream (":"), no leading "\" (a root or a UNC path), no "." or ".." part.
std::optional<std::string> insidePath(std::string_view listed);

// The lines of a file list (UTF-16LE, with or without a byte order mark, lines ending in CRLF or
// LF), as UTF-8, empty lines left out.
std::vector<std::string> listLines(std::string_view bytes);

} // namespace veltro::setup
