#include "../conventions.h"
#include "../startup.h"

#include <sys/prctl.h>
#include <unistd.h>

int main() {
  // What the service starts in sessions of its own comes to the launcher when its parent ends, so
  // that Quit still finds it (linux_conventions.cpp) and the layer's reaper collects it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // End at once: the launcher's tasks may still be running, and nothing of theirs needs tearing down.
  _exit(veltro::veltroMain(veltro::linuxConventions()));
}
