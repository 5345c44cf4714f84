#!/usr/bin/env bash
# Type-checks the macOS backend (float-window/cocoa/*.mm) with clang against Debian's GNUstep
# headers plus our own declarations of what GNUstep lacks (float-window/cocoa/compat). Nothing is
# built or run: there is no Apple SDK here. Exits non-zero on the first file with an error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
backend=$root/float-window/cocoa
clang=${CLANG:-clang}

fail() {
  echo "cocoa typecheck: $*" >&2
  exit 1
}

command -v "$clang" >/dev/null || fail "$clang not found (Debian: clang)"
command -v gnustep-config >/dev/null || fail "gnustep-config not found (Debian: gnustep-make)"
headers=$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)
[[ -f $headers/AppKit/AppKit.h ]] || fail "no AppKit headers under $headers (Debian: libgnustep-gui-dev)"

# Debian builds GNUstep on GCC's Objective-C runtime, whose headers clang does not search.
objc_dir=""
if command -v gcc >/dev/null; then
  objc_dir=$(gcc -print-file-name=include)/objc
fi
if [[ ! -f $objc_dir/runtime.h ]]; then
  objc_dir=$(ls -d /usr/lib/gcc/*/*/include/objc 2>/dev/null | sort -V | tail -n 1 || true)
fi
[[ -f $objc_dir/runtime.h ]] || fail "GCC's Objective-C runtime headers not found (Debian: libobjc-12-dev)"

# Three adjustments so clang reads that runtime in ARC mode as it reads Apple's; they live only for
# this run:
# - GCC's inline object_getClass dereferences `id`, which clang's ARC front end refuses;
# - GCC spells YES, NO and nil as casts, so @NO does not parse and nil is no null pointer for an
#   NSError ** in C++; Apple's runtime uses the compiler's literals and nullptr;
# - GNUstep asks for <objc/blocks_runtime.h> under -fblocks; GCC's runtime has none, and a syntax
#   check needs no block runtime functions.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
mkdir -p "$shim/objc"
for header in "$objc_dir"/*.h; do
  ln -s "$header" "$shim/objc/$(basename "$header")"
done
rm "$shim/objc/runtime.h"
sed -e 's/return object->class_pointer;/return ((struct objc_object *)(__bridge void *)object)->class_pointer;/' \
    -e 's|#include "\(.*\)"|#include <objc/\1>|' "$objc_dir/runtime.h" >"$shim/objc/runtime.h"
grep -q '__bridge void \*)object)->class_pointer' "$shim/objc/runtime.h" ||
  fail "GCC's objc/runtime.h changed shape; revisit the adjustment above"
rm "$shim/objc/objc.h"
cat >"$shim/objc/objc.h" <<HEADER
#include "$objc_dir/objc.h"
#undef YES
#undef NO
#define YES __objc_yes
#define NO __objc_no
#ifdef __cplusplus
#undef nil
#undef Nil
#define nil nullptr
#define Nil nullptr
#endif
HEADER
: >"$shim/objc/blocks_runtime.h"

# GNUstep's own definitions (-D...) and constant string class, from gnustep-config.
gnustep_flags=()
for flag in $(gnustep-config --objc-flags); do
  case $flag in
  -D* | -fconstant-string-class=*) gnustep_flags+=("$flag") ;;
  esac
done

flags=(
  -fsyntax-only -x objective-c++ -std=c++20
  -fobjc-arc -fblocks -fobjc-runtime=gnustep-2.0
  -Wall -Wextra -Wno-unused-parameter -Werror
  -Werror=undeclared-selector -Werror=objc-method-access
  -Werror=incomplete-implementation -Werror=protocol -Werror=objc-property-implementation
  -Werror=arc-retain-cycles -Werror=arc-unsafe-retained-assign -Werror=implicit-function-declaration
  "${gnustep_flags[@]}"
  -isystem "$shim" -isystem "$headers"
  -I "$root/float-window" -I "$backend"
)

# The check must be able to fail: a selector nobody declares has to be an error.
probe=$(mktemp --suffix=.mm -p "$shim")
printf '#import "cocoa.h"\nvoid probe(NSWindow *w) { [w korviNoSuchSelector]; }\n' >"$probe"
if "$clang" "${flags[@]}" "$probe" 2>/dev/null; then
  fail "a call to an undeclared method passed; the flags no longer catch missing declarations"
fi

# The SDKs the backend compiles with: 12, which declares neither
# NSWindowCollectionBehaviorCanJoinAllApplications nor -[NSApplication activate], 13, which adds the
# first, and 14 and later, which have both. Each declaration must be there from its SDK on and
# missing before, or the checks below prove nothing about the uses behind the SDK checks.
sdks=(120000 130000 140000)
declared_from() { # FROM BEFORE BODY: BODY compiles with the FROM SDK's declarations, not with BEFORE's
  local from=$1 before=$2 body=$3 probe
  probe=$(mktemp --suffix=.mm -p "$shim")
  printf '#import "cocoa.h"\n%s\n' "$body" >"$probe"
  "$clang" "${flags[@]}" -DKORVI_COMPAT_MACOS_SDK="$from" "$probe" ||
    fail "not declared for the ${from:0:2} SDK: $body"
  if "$clang" "${flags[@]}" -DKORVI_COMPAT_MACOS_SDK="$before" "$probe" 2>/dev/null; then
    fail "declared for the ${before:0:2} SDK, which lacks it: $body"
  fi
}
declared_from 140000 130000 'void probe(NSApplication *app) { [app activate]; }'
declared_from 130000 120000 'NSWindowCollectionBehavior probe = NSWindowCollectionBehaviorCanJoinAllApplications;'

mapfile -t files < <(find "$backend" -name '*.mm' | sort)
((${#files[@]} > 0)) || fail "no .mm files under $backend"
failed=0
for sdk in "${sdks[@]}"; do
  for file in "${files[@]}"; do
    echo "type-checking ${file#"$root"/} with the macOS ${sdk:0:2} SDK's declarations"
    if ! "$clang" "${flags[@]}" -DKORVI_COMPAT_MACOS_SDK="$sdk" "$file"; then
      echo "FAILED: ${file#"$root"/} (SDK $sdk)" >&2
      failed=$((failed + 1))
    fi
  done
done
((failed == 0)) || fail "$failed of $((${#files[@]} * ${#sdks[@]})) checks have errors"

# AppKit, WebKit and Foundation call our objects by selector, so a method whose selector nobody
# declares (a misspelt delegate method) would never be called, and nothing else would notice: every
# method our classes implement must be declared, by the frameworks' protocols and classes or by our
# own interfaces (float-window/cocoa/*.h).
# The selectors of the ObjCMethodDecls an AST dump shows inside containers of the kinds given.
selectors_in() {
  awk -v kinds="$1" '
    {
      match($0, /^[|` -]*/) # the tree drawn before the node: its depth
      at = RLENGTH
      name = substr($0, at + 1); sub(/ .*/, "", name)
      if (at <= depth) inside = 0
      if (name ~ ("^(" kinds ")$")) { inside = 1; depth = at; next }
      if (inside && name == "ObjCMethodDecl") {
        selector = $0; sub(/.* [-+] /, "", selector); sub(/ .*/, "", selector); print selector
      }
    }' | sort -u
}
everything="$shim/everything.mm"
{
  echo '#import "cocoa.h"'
  for header in "$backend"/*.h; do echo "#import \"$(basename "$header")\""; done
} >"$everything"
declared=$("$clang" "${flags[@]}" -Xclang -ast-dump "$everything" 2>/dev/null |
  selectors_in 'ObjCInterfaceDecl|ObjCProtocolDecl|ObjCCategoryDecl')
[[ $declared == *"applicationDidFinishLaunching:"* ]] || fail "no declared selectors found: the AST dump changed shape"
undeclared=""
for file in "${files[@]}"; do
  for class in $(sed -n 's/^@implementation \([A-Za-z_]*\).*/\1/p' "$file"); do
    implemented=$("$clang" "${flags[@]}" -Xclang -ast-dump -Xclang -ast-dump-filter -Xclang "$class" "$file" 2>/dev/null |
      selectors_in 'ObjCImplementationDecl')
    missing=$(comm -23 <(echo "$implemented") <(echo "$declared") | tr '\n' ' ')
    [[ -n ${missing// /} ]] && undeclared+="${file#"$root"/} $class: $missing"$'\n'
  done
done
if [[ -n $undeclared ]]; then
  printf '%s' "$undeclared" >&2
  fail "methods that no framework and no interface of ours declares (misspelt delegate methods?)"
fi
echo "every method our classes implement is declared"

# AppKit and WebKit call the delegate by selector, so a stray or misspelt method would go
# unnoticed: the class must answer exactly the selectors of the controller's method table, no more
# and no fewer (in whatever order the file defines them).
expected="applicationDidFinishLaunching:
windowDidResize:
windowDidBecomeKey:
applicationDidChangeScreenParameters:
userContentController:didReceiveScriptMessage:
windowWillClose:
applicationShouldTerminateAfterLastWindowClosed:
applicationWillTerminate:
webView:didReceiveAuthenticationChallenge:completionHandler:
webView:didFailProvisionalNavigation:withError:
applicationSupportsSecureRestorableState:
webViewWebContentProcessDidTerminate:
init"
actual=$("$clang" "${flags[@]}" -Xclang -ast-dump -Xclang -ast-dump-filter -Xclang AppDelegate \
  "$backend/delegate.mm" | awk '
    /^ObjCImplementationDecl .* AppDelegate$/ { inside = 1; next }
    inside && /^[|`]-ObjCMethodDecl/ { sub(/.* [-+] /, ""); sub(/ .*/, ""); print; next }
    inside && /^[^ |`]/ { inside = 0 }' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<<"$expected")
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "AppDelegate's methods differ from the controller's method table (< expected, > found)"
fi
echo "AppDelegate answers exactly the $(wc -l <<<"$expected") selectors of the method table"
echo "${#files[@]} files type-checked with the macOS 12, 13 and 14 SDKs' declarations"
