#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h> // Apple's <locale.h> leaves locale_t, newlocale and uselocale to this header
#endif

namespace korvi {

Args parseArguments(const std::vector<std::string> &argv) {
  Args table;
  const size_t count = argv.size();
  if (count < 2)
    return table;
  size_t index = 1;
  while (index < count) {
    if (argv[index].rfind("--", 0) != 0) {
      index += 1;
      continue;
    }
    if (index + 1 >= count) {
      index += 1;
      continue;
    }
    table[argv[index].substr(2)] = argv[index + 1];
    index += 2;
  }
  return table;
}

std::optional<double> readNumber(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  switch (text[0]) {
  case ' ':
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
    return std::nullopt;
  default:
    break;
  }
  const std::string copy(text);
  if (copy.size() != std::char_traits<char>::length(copy.c_str()))
    return std::nullopt; // an embedded NUL leaves characters over
  // The toolkit may have switched the process to the user's locale; numbers are read in C's.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  uselocale(previous);
  if (end == copy.c_str() || static_cast<size_t>(end - copy.c_str()) != copy.size())
    return std::nullopt;
  return value;
}

double readDimension(const Args &args, const std::string &key, double fallback, double minimum) {
  const auto entry = args.find(key);
  if (entry == args.end())
    return fallback;
  const auto value = readNumber(entry->second);
  if (!value)
    return fallback;
  if (std::isnan(*value))
    return minimum;
  return std::max(*value, minimum);
}

std::string readTitle(const Args &args) {
  const auto entry = args.find("title");
  return entry == args.end() ? std::string(kDefaultTitle) : entry->second;
}

} // namespace korvi
