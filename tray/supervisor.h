// The supervisor: starts the service as a hidden child, restarts it within a budget when it exits,
// and ends it with everything it started on Quit.
#pragma once

#include "os.h"
#include "state_file.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace veltro {

class Conventions;
struct StartupValues;

// One started (or about to be started) service child.
struct BackendCommand {
  std::string program;
  std::string script;
  os::ProcessPtr process; // set once the child has started
};

class Supervisor {
public:
  Supervisor(const Conventions &conventions, const StartupValues &startup)
      : conventions(conventions), startup(startup) {}

  // Starts a child and its waiter task; a child that cannot start ends the launcher (exit code 1)
  // after the failure box. Starts nothing once Quit has begun.
  void startBackend();
  // The waiter of one child: restarts it within the budget once it exits.
  void waitBackend(std::shared_ptr<BackendCommand> cmd);
  // Ends the service with everything it started and, once it is gone, removes the state file.
  void stopBackend();
  // Ends what an earlier launcher of this install left of its service, before a new one starts.
  void endLeftServices();

  bool hasCommand(); // a child has been started and has not exited yet
  bool beginQuit();  // sets quitting; false when it was set already
  bool isQuitting();
  // Whether the process `pid` is this launcher's service: its own child, or by the system's rule.
  bool isOurService(std::int64_t pid);
  // Our service answers: the state file names it, and its port answers.
  bool serviceAnswers(const StateRecord &state);

private:
  const Conventions &conventions;
  const StartupValues &startup;

  // "Check quitting, then start a child" and "set quitting, then take the child to end" are one
  // step each, so that Quit never leaves a child behind.
  std::mutex lock;
  std::shared_ptr<BackendCommand> backendCmd; // guarded by lock: the current child, or none
  bool quitting = false;                      // guarded by lock: set once, by Quit
  // The restart budget: only waiter tasks use these, one at a time (a restart follows the exit of
  // the previous child, whose waiter has finished with them).
  os::Clock::time_point restartWindowStart = os::Clock::time_point::min();
  int restartCount = 0;
};

} // namespace veltro
