// setup-helper.exe: the installer's decisions in tested code (see installer/setup_commands.h). The
// installer and its uninstaller carry it in their plug-ins folder and run it for each decision.
#include "installer/setup_commands.h"
#include "win32/installer/setup_system_win32.h"
#include "win32/wide.h"

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(veltro::narrow(argv[i]));
  veltro::setup::Win32SetupSystem system;
  std::string out;
  const int code = veltro::setup::runSetupCommand(system, args, out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return code;
}
