// One start of the launcher on Linux, as its service and everything that it starts carry it in
// their environment (VELTRO_START): the user, the launcher's process id and the time that process
// started. The id alone could be reused; with its start time it names one start, and tells whether
// that start still runs. Unlike VELTRO_APP, which every user of one install shares, no other start
// has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltro {

inline constexpr std::string_view kStartVariable = "VELTRO_START";

struct StartToken {
  std::int64_t user = 0;
  std::int64_t pid = 0;
  std::uint64_t started = 0;
  bool operator==(const StartToken &) const = default;
};

// "<user>:<pid>:<started>", in decimal.
std::string formatStartToken(const StartToken &token);
// The token written by formatStartToken; none for any other text (signs, spaces, leading zeros,
// missing or extra fields, values out of range).
std::optional<StartToken> parseStartToken(std::string_view text);

// The value of `name` in an environment ("NAME=value"), as getenv reads it: the first entry of
// that name; none when there is none.
std::optional<std::string> environmentValue(const std::vector<std::string> &environment,
                                            std::string_view name);

} // namespace veltro
