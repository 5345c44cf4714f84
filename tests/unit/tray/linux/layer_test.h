// What the Linux layer's tests share.
#pragma once

#include <unistd.h>

#include <string>

// A name of the test's own: one per test and process, so that runs at once never share it.
inline std::string uniqueName(const char *what) {
  return std::string("VeltroLayerTest-") + what + "-" + std::to_string(getpid());
}
