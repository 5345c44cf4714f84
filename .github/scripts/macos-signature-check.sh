#!/usr/bin/env bash
# The built KorviTimeFloat as the macos preset makes it: one architecture (arm64, the preset's, unless
# ARCH names the one the build was given), macOS 12.0 or later, signed ad hoc by the build
# (codesign -s -), a signature that verifies strictly, and no entitlements (so it is not sandboxed).
#   .github/scripts/macos-signature-check.sh PROGRAM [ARCH]
set -euo pipefail
app=${1:?usage: macos-signature-check.sh PROGRAM [ARCH]}
arch=${2:-arm64}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

archs=$(lipo -archs "$app")
echo "architectures: $archs"
[ "$archs" = "$arch" ] || fail "built for '$archs', not $arch alone"

build=$(vtool -show-build "$app")
echo "$build"
grep -Eq 'minos 12\.0$' <<<"$build" || fail "the minimum macOS version is not 12.0"

codesign --verify --strict --verbose=2 "$app"
details=$(codesign --display --verbose=4 "$app" 2>&1)
echo "$details"
grep -q '^Signature=adhoc$' <<<"$details" || fail "not signed ad hoc"

entitlements=$(codesign --display --entitlements - --xml "$app" 2>/dev/null || true)
[ -z "$entitlements" ] || fail "it carries entitlements: $entitlements"

# The check itself: a copy whose code changed after signing must not verify.
copy=$(mktemp -d)/KorviTimeFloat
cp "$app" "$copy"
offset=$(otool -l "$copy" | awk '/sectname __text/ { found = 1 } found && /offset/ { print $2; exit }')
[ -n "$offset" ] || fail "no __text section found in $app"
printf '\xde\xad\xbe\xef' | dd of="$copy" bs=1 seek="$offset" conv=notrunc 2>/dev/null
if codesign --verify --strict "$copy" 2>/dev/null; then
  fail "a copy with changed code still verifies: the check proves nothing"
fi
rm -rf "$(dirname "$copy")"
echo "signed ad hoc, verified; a changed copy is refused"
