#!/usr/bin/env bash
# Checks that a node.exe is Node.js as its makers built it: its Authenticode signature is intact, its
# signer's chain and its time stamp's end at the pinned root (openjs-foundation-chain.pem beside this
# script), and the signer is the OpenJS Foundation. Works offline: no revocation list is fetched.
#   node-signature.sh [--chain PEM] NODE.EXE
# --chain names other pinned certificates (the tests' own root). Exit code 0 when it is Node.js; 1,
# with the reason on standard error, when it is not.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
chain=$here/openjs-foundation-chain.pem
# The signer's subject as osslsigncode prints it; the state, town and country may follow the
# foundation's moves, the organisation and name may not.
signer='/O=OpenJS Foundation/CN=OpenJS Foundation'

fail() {
  echo "node-signature: $*" >&2
  exit 1
}

if [ "${1:-}" = --chain ]; then
  chain=$2
  shift 2
fi
[ $# -eq 1 ] || fail "usage: node-signature.sh [--chain PEM] NODE.EXE"
file=$1
[ -f "$file" ] || fail "no such file: $file"
[ -f "$chain" ] || fail "no pinned certificates at $chain"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (apt install osslsigncode)"

# osslsigncode 2.7 and later fetch revocation lists unless told not to; earlier ones never do.
offline=()
help=$(osslsigncode verify --help 2>&1 || true)
[[ $help == *-ignore-crl* ]] && offline=(-ignore-crl)

if ! out=$(osslsigncode verify "${offline[@]}" -CAfile "$chain" -TSA-CAfile "$chain" -in "$file" 2>&1); then
  if grep -qi 'MISMATCH' <<<"$out"; then
    reason="its contents do not match its signature (it was changed after it was signed)"
  elif grep -qiE 'No signature found|Unrecognized file type' <<<"$out"; then
    reason="it is not signed"
  else
    reason=$(grep -m1 -o 'Error: .*' <<<"$out" | sed 's/^Error: //' || true)
  fi
  fail "$file is not Node.js as the OpenJS Foundation signed it: ${reason:-its signature does not verify} (pinned chain: $chain)"
fi
# The primary signature's signer: the first subject after "Signer's certificate:".
subject=$(awk '/^Signer.s certificate:/ { found = 1; next } found && /Subject:/ { sub(/^[[:space:]]*Subject: /, ""); print; exit }' <<<"$out")
case $subject in
  *"$signer") ;;
  *) fail "$file is signed by ${subject:-an unnamed signer}, not by the OpenJS Foundation" ;;
esac
