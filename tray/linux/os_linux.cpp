// The launcher's operating-system layer on Linux: the process's own facts, its environment and files.
// Children and the process tree are in process_linux.cpp (the service's tie to the launcher in
// service_tie.cpp), the one-instance lock and the hand-over of commands in instance_lock.cpp, the
// quit signals in quit_requests.cpp, boxes in box_linux.cpp, the tray in tray_linux.cpp.
#include "../os.h"
#include "../os_posix.h"

#include "../probe.h"
#include "common/files.h"
#include "common/process.h"
#include "proc_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

extern char **environ;

namespace veltro::os {

namespace {
std::optional<std::string> readLinkText(const std::string &path) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0)
      return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size())
      return buffer.substr(0, static_cast<size_t>(n));
    if (buffer.size() >= 65536)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}
} // namespace

std::string executablePath() {
  return common::ownProgram().value_or("");
}

std::vector<std::string> arguments() {
  return procList(getpid(), "cmdline");
}

std::optional<std::string> getEnv(const std::string &name) {
  if (const char *value = std::getenv(name.c_str()))
    return std::string(value);
  return std::nullopt;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char **entry = environ; entry && *entry; ++entry)
    out.emplace_back(*entry);
  return out;
}

std::optional<std::string> readFile(const std::string &path, std::size_t maxBytes) {
  return common::readRegularFile(path, maxBytes);
}

bool fileExists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool isProgramFile(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

void removeFile(const std::string &path) {
  unlink(path.c_str());
}

void exitProcess(int code) {
  _exit(code);
}

bool httpAnswers(std::int64_t port, Clock::duration limit) {
  return probeHttp(port, limit);
}

std::optional<std::string> posix::readLink(const std::string &path) {
  return readLinkText(path);
}

} // namespace veltro::os
