// Whole-file reads of regular files only (common/), atomic writes, removal.
#include "posix_system.h"

#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace korvi {

// The bounded read of regular files only is the one both programs share.
std::optional<std::string> PosixSystem::readFile(const std::string &path, size_t maxBytes) {
  return common::readRegularFile(path, maxBytes);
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
