// A thread of the Linux layer's own that no signal is delivered to: the launcher's quit signals are
// taken by one thread (quit_requests.cpp), and a thread made before that would otherwise end the process
// with their default action.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace veltro::os {

inline void startQuietThread(std::function<void()> body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before); // the new thread starts with this mask
  std::thread(std::move(body)).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace veltro::os
