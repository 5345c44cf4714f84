// POSIX path join and lexical clean, the same on every build host.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace veltro::posix {

// Cleans a path lexically: repeated '/' collapse, "." elements go, ".." removes the element before
// it (and is dropped at the root). A backslash is an ordinary character. Empty becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with '/' and cleans the result; all elements empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);

// The directory that holds `path`, cleaned; "." when the path has no directory part.
std::string parentDir(std::string_view path);

// Starts with '/'.
bool isAbsolutePath(std::string_view path);

// Both absolute and equal once cleaned, byte for byte (file names are bytes and keep their case).
bool samePath(std::string_view a, std::string_view b);

} // namespace veltro::posix
