#pragma once
// The window program's command line: "--key value" pairs, and the options read from it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

using Args = std::map<std::string, std::string>;

// "--key value" pairs; loose words are skipped, a trailing key without a value is dropped, the last
// occurrence of a key wins.
Args parseArguments(const std::vector<std::string> &argv);

inline constexpr double kDefaultWidth = 360;
inline constexpr double kMinimumWidth = 300;
inline constexpr double kDefaultHeight = 56;
inline constexpr double kMinimumHeight = 48;
inline constexpr const char *kDefaultTitle = "工时";

// strtod in the C locale over the whole text; empty, a leading blank or trailing characters read as
// absent (nullopt).
std::optional<double> readNumber(std::string_view text);

// A size option: default when absent or unreadable, the larger of value and minimum, NaN gives the
// minimum.
double readDimension(const Args &args, const std::string &key, double fallback, double minimum);

// The title option, verbatim (also when empty), else "工时".
std::string readTitle(const Args &args);

} // namespace korvi
