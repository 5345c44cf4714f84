#include "../conventions.h"
#include "../startup.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // End at once: the launcher's tasks may still be running, and nothing of theirs needs tearing down.
  ExitProcess(static_cast<UINT>(veltro::veltroMain(veltro::windowsConventions())));
}
