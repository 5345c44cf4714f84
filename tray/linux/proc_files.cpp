#include "proc_files.h"

#include "common/files.h"

namespace veltro::os {

namespace {
// NUL-separated texts, as /proc shows a process's arguments and environment.
std::vector<std::string> splitNul(const std::string &all) {
  std::vector<std::string> out;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return out;
}
} // namespace

std::vector<std::string> procList(std::int64_t pid, const char *what) {
  return splitNul(common::readRegularFile("/proc/" + std::to_string(pid) + "/" + what, 4 << 20).value_or(""));
}

bool validPid(std::int64_t pid) {
  return pid > 0 && pid <= 0x7FFFFFFF;
}

} // namespace veltro::os
