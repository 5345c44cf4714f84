#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace common {

std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes) {
  // Non-blocking: opening a named pipe without a writer must not wait for one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return std::nullopt;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<unsigned long long>(info.st_size) <= maxBytes;
  std::string text;
  char buffer[16384];
  // The file may grow while it is read: reading stops one byte past the limit.
  while (ok) {
    const ssize_t got = read(fd, buffer, std::min<std::size_t>(sizeof buffer, maxBytes + 1 - text.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    ok = text.size() <= maxBytes;
  }
  close(fd);
  if (!ok)
    return std::nullopt;
  return text;
}

} // namespace common
