// Requests to quit that do not come through the menu, on Linux: the quit signals.
#include "../os.h"

#include "quit_request.h"

#include <signal.h>

#include <atomic>
#include <thread>

namespace veltro::os {

namespace {
std::function<void()> quitRequest; // set once, before any other task exists
std::atomic<bool> quitTaken{false};
} // namespace

// SIGTERM (a plain kill, the session ending), SIGHUP (the terminal or session gone) and SIGINT
// (Ctrl-C) run Quit's clean-up. Blocked in every thread (threads made after this inherit it) and
// taken by one thread of their own, so that no handler runs inside other code.
void acceptQuitRequests(const std::string &, std::function<void()> onRequest) {
  quitRequest = std::move(onRequest);
  sigset_t requests;
  sigemptyset(&requests);
  for (const int signo : {SIGTERM, SIGHUP, SIGINT})
    sigaddset(&requests, signo);
  pthread_sigmask(SIG_BLOCK, &requests, nullptr);
  std::thread([requests] {
    for (;;) {
      int signo = 0;
      if (sigwait(&requests, &signo) != 0 || quitTaken.exchange(true))
        continue; // later ones find the launcher on its way out
      quitRequest();
    }
  }).detach();
}

namespace linux_quit {
void runHere() {
  if (quitRequest && !quitTaken.exchange(true))
    quitRequest();
}
} // namespace linux_quit

} // namespace veltro::os
