#include "proc_files.h"

#include "common/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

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

std::optional<ProcStat> procStat(std::int64_t pid) {
  if (!validPid(pid))
    return std::nullopt;
  // "pid (name) state ppid ...": the name may hold anything, so the fields start after its last ')'.
  const std::string stat =
      common::readRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size())
    return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  ProcStat out;
  std::string skip;
  fields >> out.state >> out.parent;
  for (int field = 5; field < 22 && fields; ++field) // pgrp ... itrealvalue
    fields >> skip;
  fields >> out.startTime;
  if (!fields)
    return std::nullopt;
  return out;
}

std::optional<std::int64_t> procOwner(std::int64_t pid) {
  struct stat info {};
  if (!validPid(pid) || stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
    return std::nullopt;
  return info.st_uid;
}

bool validPid(std::int64_t pid) {
  return pid > 0 && pid <= 0x7FFFFFFF;
}

} // namespace veltro::os
