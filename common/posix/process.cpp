#include "common/process.h"

#include <unistd.h>

#if defined(__APPLE__)
#include <libproc.h>
#endif

namespace common {

namespace {

// The text of a symbolic link, however long; none when it cannot be read.
[[maybe_unused]] std::optional<std::string> readLinkText(const std::string &path) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length <= 0)
      return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size())
      return buffer.substr(0, static_cast<std::size_t>(length));
    if (buffer.size() >= 65536)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace

std::optional<std::string> programOf(std::int64_t pid) {
  if (pid <= 0 || pid > 0x7FFFFFFF)
    return std::nullopt;
#if defined(__APPLE__)
  char path[PROC_PIDPATHINFO_MAXSIZE];
  const int length = proc_pidpath(static_cast<pid_t>(pid), path, sizeof path);
  if (length <= 0)
    return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
#else
  // A process that has ended, also one not yet collected, and another user's show no link.
  auto path = readLinkText("/proc/" + std::to_string(pid) + "/exe");
  if (!path)
    return std::nullopt;
  // A program file replaced since it started (an upgrade) is shown with this mark after its path.
  constexpr std::string_view deleted = " (deleted)";
  if (path->size() > deleted.size() && path->ends_with(deleted))
    path->resize(path->size() - deleted.size());
  return path;
#endif
}

std::optional<std::string> ownProgram() {
  return programOf(getpid());
}

} // namespace common
