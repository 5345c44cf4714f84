// Windows path join and lexical clean, the same on every build host.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {

// The elements of a path after the volume, with "." gone and ".." taking the element before it
// (dropped at the root when `rooted`, kept when the path is relative). Shared by the Windows and
// POSIX rules, which differ only in their separators.
std::vector<std::string_view> pathElements(std::string_view path, bool rooted, bool (*isSeparator)(char));

// Joins the non-empty elements with `separator` and cleans the result with `clean`; all elements
// empty gives "".
std::string joinElements(std::initializer_list<std::string_view> elements, char separator,
                         std::string (*clean)(std::string_view));

// Cleans a Windows path lexically: '/' becomes '\', repeated separators collapse, "." elements go,
// ".." removes the element before it (and is dropped at the root). A drive ("C:") or UNC prefix
// ("\\server\share") is kept as it is. An empty result becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with '\' and cleans the result; all elements empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);

// The directory that holds `path`, cleaned; "." when the path has no directory part.
std::string parentDir(std::string_view path);

// A path that does not depend on the current directory or drive: "C:\..." or "\\server\...".
bool isAbsolutePath(std::string_view path);

// Whether two absolute paths name the same file as far as their text tells: both are cleaned, a
// "\\?\" prefix is dropped, and ASCII letters compare without case. Other letters must match
// exactly (a volume's own case rules are not known here; a miss is the safe answer).
bool samePath(std::string_view a, std::string_view b);

} // namespace veltro
