#!/usr/bin/env bash
# Compiles KorviTimeFloat's sources as a Mac builds them, against Apple's own SDK headers, without
# building anything: clang -fsyntax-only over the Cocoa backend (float-window/cocoa/*.mm) and every
# shared source the macOS program links (float-window/*.cpp, float-window/posix/, common/*.cpp,
# common/posix/), for arm64 and x86_64 at the deployment target 12.0, where using an API newer than
# that outside an availability check is an error.
#
#   tests/cocoa/check-macos-sdk.sh [--webkit DIR] [SDK-FOLDER...]        (./run check-macos-sdk)
#
# SDK-FOLDER is an SDK as Xcode installs it (usr/include, System/Library/Frameworks), or the same
# headers laid out flat (include/, Frameworks/). Without one it checks the SDK of the selected Xcode
# or command-line tools (xcrun --show-sdk-path), so on a Mac alone. --webkit DIR names a folder
# holding WebKit.framework, used for the SDK folders that have none of their own (an SDK's own WebKit
# always wins). CLANG names the compiler (default clang). Runs under the bash 3.2 that macOS ships.
# Exits 1 when a source does not compile, 2 when it could not check (no SDK, no WebKit, no clang).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
clang=${CLANG:-clang}
deployment=12.0
architectures="arm64 x86_64"

fail() {
  echo "check-macos-sdk: $*" >&2
  exit 2
}

webkit=""
sdks=()
given=0
while (($# > 0)); do
  case $1 in
  --webkit)
    (($# > 1)) || fail "--webkit needs a folder"
    [[ -d $2/WebKit.framework/Headers ]] || fail "no WebKit.framework/Headers in $2"
    webkit=$(cd "$2" && pwd)
    shift 2
    ;;
  -h | --help)
    sed -n '8,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*) fail "unknown option $1 (usage: --help)" ;;
  *)
    sdks+=("$1")
    given=$((given + 1))
    shift
    ;;
  esac
done
if ((given == 0)); then
  command -v xcrun >/dev/null ||
    fail "name an SDK folder (no xcrun here to find the selected Xcode's SDK; usage: --help)"
  selected=$(xcrun --show-sdk-path) || fail "xcrun found no macOS SDK (xcode-select --install)"
  sdks=("$selected")
fi
command -v "$clang" >/dev/null || fail "$clang not found"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the macOS program compiles, in a fixed order: every source of the folders it builds from.
sources=()
for file in "$root"/common/*.cpp "$root"/common/posix/*.cpp "$root"/float-window/*.cpp \
  "$root"/float-window/posix/*.cpp "$root"/float-window/cocoa/*.mm; do
  [[ -f $file ]] && sources+=("$file")
done
((${#sources[@]} > 0)) || fail "no sources found under $root"

# The project's warnings (CMakeLists.txt), shown as the build shows them: a newer Apple clang may warn
# where the build does not fail. Errors: an API newer than the deployment target outside an
# availability check, and for Objective-C++ what the GNUstep type check also refuses: a call nobody
# declares, a protocol or property left unimplemented, a retain cycle.
warnings=(-Wall -Wextra -Wno-unused-parameter -Werror=unguarded-availability-new)
objc_flags=(
  -x objective-c++ -fobjc-arc -fblocks -I "$root/float-window/cocoa"
  -Werror=undeclared-selector -Werror=objc-method-access -Werror=incomplete-implementation
  -Werror=protocol -Werror=objc-property-implementation -Werror=arc-retain-cycles
  -Werror=arc-unsafe-retained-assign -Werror=implicit-function-declaration
)

# The SDK folder as clang's -isysroot wants it: a flat one gets the usual layout, as links.
sysroot_of() { # FOLDER NUMBER
  local folder=$1 shaped=$work/sdk-$2
  if [[ -d $folder/usr/include && -d $folder/System/Library/Frameworks ]]; then
    echo "$folder"
  elif [[ -d $folder/include && -d $folder/Frameworks ]]; then
    mkdir -p "$shaped/usr" "$shaped/System/Library"
    ln -s "$folder/include" "$shaped/usr/include"
    ln -s "$folder/Frameworks" "$shaped/System/Library/Frameworks"
    echo "$shaped"
  else
    return 1
  fi
}

# The SDK's version, as its Availability headers say it (120000 for 12.0, 140200 for 14.2).
sdk_version() { # SYSROOT
  printf '#include <Availability.h>\n__MAC_OS_X_VERSION_MAX_ALLOWED\n' |
    "$clang" -E -P -x c -target "arm64-apple-macos$deployment" -isysroot "$1" - 2>/dev/null | tail -n 1 | tr -d ' '
}

failed=0
checked=0
number=0 # the SDK folders so far
for sdk in "${sdks[@]}"; do
  number=$((number + 1))
  [[ -d $sdk ]] || fail "no folder $sdk"
  sdk=$(cd "$sdk" && pwd)
  sysroot=$(sysroot_of "$sdk" "$number") ||
    fail "$sdk is no SDK folder (neither usr/include with System/Library/Frameworks nor include/ with Frameworks/)"
  [[ -f $sysroot/usr/include/Availability.h && -f $sysroot/System/Library/Frameworks/AppKit.framework/Headers/AppKit.h ]] ||
    fail "$sdk has no Availability.h or no AppKit headers"
  version=$(sdk_version "$sysroot")
  [[ $version =~ ^[0-9]+$ ]] || fail "$sdk: its Availability.h names no macOS version"
  name="macOS $((version / 10000)).$((version / 100 % 100)) SDK"
  ((version >= 120000)) || fail "$sdk is the $name; KorviTimeFloat needs the macOS 12 SDK or later"

  frameworks=()
  webkit_from="the SDK's own"
  if [[ ! -d $sysroot/System/Library/Frameworks/WebKit.framework/Headers ]]; then
    [[ -n $webkit ]] || fail "$sdk has no WebKit.framework; name a folder holding one with --webkit DIR"
    mkdir -p "$work/webkit"
    [[ -e $work/webkit/WebKit.framework ]] || ln -s "$webkit/WebKit.framework" "$work/webkit/WebKit.framework"
    frameworks=(-iframework "$work/webkit")
    webkit_from=$webkit
  fi
  echo "$name at $sdk (WebKit: $webkit_from)"

  for arch in $architectures; do
    base=(-fsyntax-only -target "$arch-apple-macos$deployment" -isysroot "$sysroot"
      ${frameworks[@]+"${frameworks[@]}"} -stdlib=libc++ -std=c++20 "${warnings[@]}"
      -I "$root" -I "$root/float-window")

    # The check must be able to fail, and must read these headers for this target: an API of macOS
    # 12.0 used without a check is an error at deployment target 11.0 (as a newer one is at 12.0).
    printf '#import <AppKit/AppKit.h>\nNSEdgeInsets probe(NSScreen *screen) { return screen.safeAreaInsets; }\n' \
      >"$work/probe.mm"
    "$clang" "${base[@]}" "${objc_flags[@]}" -target "$arch-apple-macos$deployment" "$work/probe.mm" ||
      fail "$name, $arch: a macOS 12.0 API does not compile at 12.0; these headers are not read as expected"
    if "$clang" "${base[@]}" "${objc_flags[@]}" -target "$arch-apple-macos11.0" "$work/probe.mm" 2>/dev/null; then
      fail "$name, $arch: an unguarded macOS 12.0 API passed at deployment target 11.0; the flags catch nothing"
    fi

    bad=0
    for file in "${sources[@]}"; do
      checked=$((checked + 1))
      case $file in
      *.mm) language=("${objc_flags[@]}") ;;
      *) language=(-x c++) ;;
      esac
      if ! "$clang" "${base[@]}" "${language[@]}" "$file"; then
        echo "FAILED: ${file#"$root"/} ($name, $arch)" >&2
        bad=$((bad + 1))
      fi
    done
    failed=$((failed + bad))
    echo "  $arch: $((${#sources[@]} - bad)) of ${#sources[@]} sources compile"
  done
done

if ((failed > 0)); then
  echo "check-macos-sdk: $failed of $checked checks have errors" >&2
  exit 1
fi
echo "check-macos-sdk: ${#sources[@]} sources compile with $number SDK(s) for $architectures at macOS $deployment"
