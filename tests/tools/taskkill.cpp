// A stand-in for the system's taskkill, for the end-to-end suites under Wine, whose own taskkill
// lacks /T: "taskkill /T /F /PID n [/PID m]..." ends each process with all its descendants.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <vector>

int wmain(int argc, wchar_t **argv) {
  std::vector<DWORD> roots;
  bool tree = false;
  for (int i = 1; i < argc; ++i) {
    if (!_wcsicmp(argv[i], L"/T"))
      tree = true;
    else if (!_wcsicmp(argv[i], L"/PID") && i + 1 < argc)
      roots.push_back(wcstoul(argv[++i], nullptr, 10));
  }
  std::multimap<DWORD, DWORD> children; // parent -> child
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    if (pe.th32ProcessID != pe.th32ParentProcessID)
      children.emplace(pe.th32ParentProcessID, pe.th32ProcessID);
  CloseHandle(snap);

  int rc = 0;
  for (DWORD root : roots) {
    std::vector<DWORD> order{root};
    for (size_t k = 0; tree && k < order.size(); ++k) {
      auto [from, to] = children.equal_range(order[k]);
      for (auto it = from; it != to; ++it)
        order.push_back(it->second);
    }
    bool rootKilled = false;
    for (auto it = order.rbegin(); it != order.rend(); ++it) { // descendants first
      HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *it);
      if (!h)
        continue;
      if (TerminateProcess(h, 1)) {
        WaitForSingleObject(h, 5000);
        if (*it == root)
          rootKilled = true;
      }
      CloseHandle(h);
    }
    std::printf(rootKilled ? "SUCCESS: ended process %lu\n" : "ERROR: process %lu not found\n", root);
    if (!rootKilled)
      rc = 128;
  }
  return rc;
}
