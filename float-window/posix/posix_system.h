#pragma once
// The window program's POSIX layer, the same on macOS and Linux. Termination signals are caught by a
// handler that writes the signal's number to a pipe; the backend's run loop watches the pipe's read
// end (signalFd) and calls deliverCaughtSignals, so the handlers run on the main thread.
#include "system.h"

#include <map>
#include <vector>

namespace korvi {

class PosixSystem final : public System {
public:
  PosixSystem();
  ~PosixSystem() override;
  PosixSystem(const PosixSystem &) = delete;
  PosixSystem &operator=(const PosixSystem &) = delete;

  std::int64_t processId() override;
  bool processExists(std::int32_t pid) override;
  bool runsThisProgram(std::int32_t pid) override;
  std::optional<std::string> readFile(const std::string &path, size_t maxBytes) override;
  bool writeFileAtomically(const std::string &path, const std::string &text) override;
  void removeFile(const std::string &path) override;
  double monotonicSeconds() override;
  void writeStandardError(std::string_view text) override;
  void ignoreSignal(int signo) override;
  SignalSourceRef catchSignal(int signo, std::function<void()> handler) override;

  // Readable when a caught signal waits for delivery; -1 when the pipe could not be made.
  int signalFd() const { return readEnd; }
  // Runs the handlers of every signal caught since the last call. Never blocks.
  void deliverCaughtSignals();

private:
  int readEnd = -1;
  std::map<int, std::vector<std::function<void()>>> handlers;
  SignalSourceRef nextSource = 1;
};

} // namespace korvi
