// Runs the launcher's health probe: probe_cli PORT [LIMIT_MS [REPEAT]]
// Prints {"healthy":..,"ms":..,"maxMs":..,"rssStartKb":..,"rssEndKb":..} so that the end-to-end
// suites can judge the real client (native, or the Windows build under Wine) against peers that
// they make. With REPEAT, the probe runs that many times; "healthy" and "ms" are the last run's,
// the resident sizes are the process's working set (-1 where it cannot be read).
#include "probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>

static long residentKb() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
}
#else
#include <fstream>

static long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}
#endif

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe_cli PORT [LIMIT_MS [REPEAT]]\n");
    return 2;
  }
  const long long port = std::atoll(argv[1]);
  const long long limitMs = argc > 2 ? std::atoll(argv[2]) : 2000;
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 1;
  bool ok = false;
  double ms = 0, maxMs = 0;
  long rssStart = -1;
  for (int i = 0; i < repeat; ++i) {
    if (i == repeat / 10)
      rssStart = residentKb(); // after the first runs have warmed up
    const auto t0 = std::chrono::steady_clock::now();
    ok = veltro::probeHttp(port, std::chrono::milliseconds(limitMs));
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > maxMs)
      maxMs = ms;
  }
  std::printf("{\"healthy\":%s,\"ms\":%.3f,\"maxMs\":%.3f,\"rssStartKb\":%ld,\"rssEndKb\":%ld}\n",
              ok ? "true" : "false", ms, maxMs, rssStart, residentKb());
  return 0;
}
