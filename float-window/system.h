#pragma once
// What the window program asks of the POSIX system beneath both AppKit and GTK: the process, the pid
// file, the clock, standard error and the termination signals. One implementation (posix/) serves
// both backends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

using SignalSourceRef = std::uint64_t;

class System {
public:
  virtual ~System() = default;

  virtual std::int64_t processId() = 0;
  virtual bool processExists(std::int32_t pid) = 0; // kill(pid, 0) == 0
  // Whether the process runs the same program file as this one (on Linux its /proc/<pid>/exe, on
  // macOS its proc_pidpath): the system hands an ended process's id to others, so a live id alone
  // names nobody in particular. False when it cannot be learnt.
  virtual bool runsThisProgram(std::int32_t pid) = 0;
  // The whole content of a regular file of at most `maxBytes`; nullopt for anything else (no such
  // file, a folder, a pipe, a device, a longer file). Never blocks on what it opens.
  virtual std::optional<std::string> readFile(const std::string &path, size_t maxBytes) = 0;
  // The complete text replaces the file in one step (a temporary file beside it, then a rename).
  virtual bool writeFileAtomically(const std::string &path, const std::string &text) = 0;
  virtual void removeFile(const std::string &path) = 0;

  // Seconds on a clock that only moves forward, from an arbitrary start.
  virtual double monotonicSeconds() = 0;
  virtual void writeStandardError(std::string_view text) = 0;

  virtual void ignoreSignal(int signo) = 0;
  // From now on `signo` is caught, and `handler` runs on the main thread each time it arrives. When
  // it cannot reach the main thread, the signal's default action is restored instead: a signal is
  // never swallowed.
  virtual SignalSourceRef catchSignal(int signo, std::function<void()> handler) = 0;
};

} // namespace korvi
