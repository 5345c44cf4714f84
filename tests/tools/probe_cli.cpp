// Runs the launcher's health probe once: probe_cli PORT [LIMIT_MS]
// Prints {"healthy":true|false,"ms":N} so that the end-to-end suites can judge the real client
// (native, or the Windows build under Wine) against peers that they make.
#include "probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe_cli PORT [LIMIT_MS]\n");
    return 2;
  }
  const long long port = std::atoll(argv[1]);
  const long long limitMs = argc > 2 ? std::atoll(argv[2]) : 2000;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = veltro::probeHttp(port, std::chrono::milliseconds(limitMs));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("{\"healthy\":%s,\"ms\":%.3f}\n", ok ? "true" : "false", ms);
  return 0;
}
