#!/usr/bin/env bash
# Readies a GitHub macOS runner for the macos preset: Ninja (CMake, Node.js and the Xcode
# command-line tools are on the runner), and GoogleTest's source at DIR, the release Debian 12 ships
# (1.12.1), which the unit tests build from.
#   .github/scripts/macos-prepare.sh DIR
set -euo pipefail
gtest=${1:?usage: macos-prepare.sh GOOGLETEST_DIR}

if ! command -v ninja >/dev/null; then
  HOMEBREW_NO_AUTO_UPDATE=1 HOMEBREW_NO_INSTALL_CLEANUP=1 brew install ninja
fi
if [ ! -f "$gtest/CMakeLists.txt" ]; then
  git clone --quiet --depth 1 --branch release-1.12.1 https://github.com/google/googletest.git "$gtest"
fi

# What the build is made with, for the log.
sw_vers
xcrun --show-sdk-version
clang --version | head -n 1
cmake --version | head -n 1
echo "ninja $(ninja --version)"
echo "node $(node --version)"
