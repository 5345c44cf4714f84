#include "../launcher.h"

#include <unistd.h>

int main() {
  // End at once: the launcher's tasks may still be running, and nothing of theirs needs tearing down.
  _exit(veltro::veltroMain());
}
