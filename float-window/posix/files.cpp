// Whole-file reads of regular files only, atomic writes, removal.
#include "posix_system.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace korvi {

std::optional<std::string> PosixSystem::readFile(const std::string &path, size_t maxBytes) {
  // Non-blocking open: a named pipe with no writer must not hold up the start; only a regular file
  // is read at all, and only up to the bound.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::string> out;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<unsigned long long>(info.st_size) <= maxBytes) {
    std::string text;
    char buffer[4096];
    bool failed = false;
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        failed = true;
        break;
      }
      if (got == 0)
        break;
      text.append(buffer, static_cast<size_t>(got));
      if (text.size() > maxBytes) { // it grew while we read
        failed = true;
        break;
      }
    }
    if (!failed)
      out = std::move(text);
  }
  close(fd);
  return out;
}

bool PosixSystem::writeFileAtomically(const std::string &path, const std::string &text) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0)
    return false;
  size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(put);
  }
  if (close(fd) != 0)
    ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0)
    ok = false;
  if (!ok)
    unlink(temporary.c_str());
  return ok;
}

void PosixSystem::removeFile(const std::string &path) {
  unlink(path.c_str());
}

} // namespace korvi
