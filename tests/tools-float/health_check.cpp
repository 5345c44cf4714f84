// One or more heartbeat checks as the window makes them, without a window: the controller's
// HealthCheck (the request and its 2-second deadline, whichever decides first) over the GTK
// platform's own HTTP request, against an address given on the command line.
//   float_health_check URL [COUNT]
// Prints one line per check, "check N ok=0|1 status=S transport-error=0|1 deadline=0|1 ms=T", and
// then "rss-kb after-first=A after-last=B peak=P" so that a caller can see memory across repeated
// checks and the most any check held at once.
#include "address.h"
#include "gtk_platform.h"
#include "heartbeat.h"
#include "posix/posix_system.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// VmRSS (now) or VmHWM (the peak so far) from /proc/self/status, in kB.
long statusKb(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: float_health_check URL [COUNT]\n", stderr);
    return 2;
  }
  const auto url = korvi::parseUrl(argv[1]);
  if (!url) {
    std::fputs("float_health_check: not a URL\n", stderr);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  korvi::PosixSystem system;
  korvi::GtkPlatform platform(system);
  korvi::HealthCheck check(platform);
  long afterFirst = -1;
  for (int index = 1; index <= count; ++index) {
    bool done = false;
    korvi::HealthVerdict verdict;
    const auto start = std::chrono::steady_clock::now();
    check.start(*url, [&](const korvi::HealthVerdict &outcome) {
      verdict = outcome;
      done = true;
    });
    while (!done)
      g_main_context_iteration(nullptr, TRUE);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("check %d ok=%d status=%d transport-error=%d deadline=%d ms=%lld\n", index,
                verdict.ok ? 1 : 0, verdict.answer.status, verdict.answer.transportError ? 1 : 0,
                verdict.deadlinePassed ? 1 : 0, static_cast<long long>(ms));
    std::fflush(stdout);
    if (index == 1)
      afterFirst = statusKb("VmRSS");
  }
  std::printf("rss-kb after-first=%ld after-last=%ld peak=%ld\n", afterFirst, statusKb("VmRSS"),
              statusKb("VmHWM"));
  return 0;
}
