#include "start_token.h"

#include <charconv>
#include <limits>

namespace veltro {

namespace {
// A decimal number: digits only, no leading zero, at most `max`.
template <typename Number> std::optional<Number> decimal(std::string_view text, Number max) {
  if (text.empty() || (text.size() > 1 && text[0] == '0') ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}
} // namespace

std::string formatStartToken(const StartToken &token) {
  return std::to_string(token.user) + ":" + std::to_string(token.pid) + ":" + std::to_string(token.started);
}

std::optional<StartToken> parseStartToken(std::string_view text) {
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos)
    return std::nullopt;
  const auto user = decimal<std::int64_t>(text.substr(0, first), std::numeric_limits<std::uint32_t>::max());
  const auto pid = decimal<std::int64_t>(text.substr(first + 1, second - first - 1), 0x7FFFFFFF);
  const auto started =
      decimal<std::uint64_t>(text.substr(second + 1), std::numeric_limits<std::uint64_t>::max());
  if (!user || !pid || *pid == 0 || !started)
    return std::nullopt;
  return StartToken{*user, *pid, *started};
}

std::optional<std::string> environmentValue(const std::vector<std::string> &environment,
                                            std::string_view name) {
  for (const std::string &entry : environment)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

} // namespace veltro
