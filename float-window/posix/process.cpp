// The process itself, other processes, the clock, standard error, and the termination signals.
#include "posix_system.h"

#include "common/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace korvi {

namespace {

// The pipe's write end, for the handler: a signal handler can reach nothing else safely.
volatile sig_atomic_t signalWriteEnd = -1;

extern "C" void onSignal(int signo) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signo);
  if (signalWriteEnd >= 0) {
    // A full pipe already holds enough wake-ups; the byte may be dropped.
    [[maybe_unused]] const ssize_t ignored = write(signalWriteEnd, &number, 1);
  }
  errno = savedErrno;
}

bool makePipeEnd(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

PosixSystem::PosixSystem() {
  int ends[2];
  if (pipe(ends) != 0)
    return;
  if (!makePipeEnd(ends[0]) || !makePipeEnd(ends[1])) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  readEnd = ends[0];
  signalWriteEnd = ends[1];
}

PosixSystem::~PosixSystem() {
  // The handlers stay installed for the life of the process; they find no pipe from now on.
  const int writeEnd = signalWriteEnd;
  signalWriteEnd = -1;
  if (writeEnd >= 0)
    close(writeEnd);
  if (readEnd >= 0)
    close(readEnd);
}

std::int64_t PosixSystem::processId() {
  return getpid();
}

bool PosixSystem::processExists(std::int32_t pid) {
  return kill(pid, 0) == 0;
}

bool PosixSystem::runsThisProgram(std::int32_t pid) {
  if (pid <= 0)
    return false;
  const auto own = common::ownProgram();
  const auto other = common::programOf(pid);
  return own && other && *own == *other;
}

double PosixSystem::monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void PosixSystem::writeStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void PosixSystem::ignoreSignal(int signo) {
  signal(signo, SIG_IGN);
}

SignalSourceRef PosixSystem::catchSignal(int signo, std::function<void()> handler) {
  if (readEnd < 0) {
    // No pipe to reach the main loop: caught, the signal would be lost, and a program told to end
    // would not. Its default action stands instead (for SIGTERM and SIGINT: the end, without the
    // clean-up).
    signal(signo, SIG_DFL);
    return nextSource++;
  }
  handlers[signo].push_back(std::move(handler));
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
  return nextSource++;
}

void PosixSystem::deliverCaughtSignals() {
  if (readEnd < 0)
    return;
  unsigned char numbers[64];
  for (;;) {
    const ssize_t got = read(readEnd, numbers, sizeof numbers);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return;
    for (ssize_t at = 0; at < got; ++at) {
      const auto found = handlers.find(numbers[at]);
      if (found == handlers.end())
        continue;
      const auto run = found->second; // a handler may add others
      for (const auto &handler : run)
        handler();
    }
  }
}

} // namespace korvi
