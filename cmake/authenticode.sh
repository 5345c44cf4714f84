#!/usr/bin/env bash
# Signs a Windows program in place with an Authenticode signature (Debian's osslsigncode), SHA-256,
# the signing time taken from the commit so that a build of one commit gives the same bytes:
#   authenticode.sh [--test-dir DIR] [--copy-to PATH] [--source DIR] FILE
#
# The key and certificate, named by the environment (the secrets themselves are never printed):
#   VELTRO_SIGN_PKCS12          a PKCS#12 file with the code-signing key and its certificate chain,
#   VELTRO_SIGN_PASSWORD_FILE   with the file that holds its password (the first line);
# or
#   VELTRO_SIGN_PKCS11_MODULE   the PKCS#11 module (a .so) of the token that holds the key,
#   VELTRO_SIGN_PKCS11_KEY      the key's PKCS#11 URI (pkcs11:object=...;type=private),
#   VELTRO_SIGN_CERT            the certificate chain (PEM), signer first,
#   VELTRO_SIGN_PASSWORD_FILE   the token's PIN (optional).
# With neither, a test root and a code-signing certificate that it issues are made once in
# --test-dir (test-root.crt, the root to verify against; code-signing.p12 and code-signing.pass).
#   VELTRO_SIGN_TIMESTAMP_URL   the address (http or https) of an RFC 3161 time-stamping server: the
#                               signature is counter-signed with its time, so it stays valid after the
#                               certificate expires (the time stamp is the server's own time, so two
#                               builds then differ in it).
#
# --copy-to PATH also leaves a copy of the signed file there (the uninstaller that NSIS signs inside
# the installer, for the tests). The signing time is SOURCE_DATE_EPOCH, else the last commit's time
# of --source (default: this script's project).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "authenticode: $*" >&2
  exit 1
}

test_dir= copy_to= source=$here/..
while [ $# -gt 1 ]; do
  case $1 in
    --test-dir) test_dir=$2 ;;
    --copy-to) copy_to=$2 ;;
    --source) source=$2 ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done
[ $# -eq 1 ] || fail "usage: authenticode.sh [--test-dir DIR] [--copy-to PATH] [--source DIR] FILE"
file=$1
[ -f "$file" ] || fail "no file to sign: $file"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (apt install osslsigncode)"

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)}
[[ $epoch =~ ^[0-9]+$ ]] || fail "no signing time: set SOURCE_DATE_EPOCH or build from a git checkout"

# A readable regular file named by the variable NAME.
need_file() {
  local name=$1 value=${!1:-}
  [ -n "$value" ] || fail "$name is not set ($2)"
  [ -f "$value" ] || fail "$name names $value, which is not a file"
  [ -r "$value" ] || fail "$name names $value, which cannot be read"
}

# The test root and its code-signing certificate, made once: valid from 2000 to 2099, so that any
# commit's time lies within them.
make_test_certificates() {
  local dir=$1 work
  mkdir -p "$dir"
  # One maker at a time (two builds at once would otherwise mix two keys).
  exec 9>"$dir/.lock"
  flock 9
  [ -f "$dir/code-signing.p12" ] && [ -f "$dir/code-signing.pass" ] && [ -f "$dir/test-root.crt" ] && return 0
  echo "authenticode: making a test root and code-signing certificate in $dir" >&2
  mkdir -p "$dir"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  (umask 077 && openssl rand -hex 24 >"$work/pass")
  cat >"$work/ca.cnf" <<EOF
[ ca ]
default_ca = test_root
[ test_root ]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
organizationName = optional
commonName = supplied
[ root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ signer ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  : >"$work/index.txt"
  echo 01 >"$work/serial"
  local dates=(-startdate 20000101000000Z -enddate 20991231235959Z)
  openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$work/root.key" 2>/dev/null
  openssl req -new -key "$work/root.key" -subj "/O=Korvi/CN=Veltro Test Root" -out "$work/root.csr"
  openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile "$work/root.key" -in "$work/root.csr" \
    -extensions root "${dates[@]}" -out "$work/root.crt" 2>/dev/null
  openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$work/signer.key" 2>/dev/null
  openssl req -new -key "$work/signer.key" -subj "/O=Korvi/CN=Veltro Test Code Signing" -out "$work/signer.csr"
  openssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/root.crt" -keyfile "$work/root.key" \
    -in "$work/signer.csr" -extensions signer "${dates[@]}" -out "$work/signer.crt" 2>/dev/null
  openssl pkcs12 -export -name "Veltro Test Code Signing" -inkey "$work/signer.key" -in "$work/signer.crt" \
    -certfile "$work/root.crt" -passout "file:$work/pass" -out "$work/code-signing.p12"
  # The root's key is not kept: nothing else is ever issued under it.
  install -m 600 "$work/pass" "$dir/code-signing.pass"
  install -m 600 "$work/code-signing.p12" "$dir/code-signing.p12"
  install -m 644 "$work/root.crt" "$dir/test-root.crt"
}

args=()
if [ -n "${VELTRO_SIGN_PKCS12:-}" ] && [ -n "${VELTRO_SIGN_PKCS11_MODULE:-}" ]; then
  fail "both VELTRO_SIGN_PKCS12 and VELTRO_SIGN_PKCS11_MODULE are set: name one key"
elif [ -n "${VELTRO_SIGN_PKCS11_MODULE:-}" ]; then
  need_file VELTRO_SIGN_PKCS11_MODULE "the token's PKCS#11 module"
  [ -n "${VELTRO_SIGN_PKCS11_KEY:-}" ] || fail "VELTRO_SIGN_PKCS11_KEY is not set (the key's PKCS#11 URI)"
  need_file VELTRO_SIGN_CERT "the certificate chain of the key in VELTRO_SIGN_PKCS11_KEY, PEM"
  openssl x509 -in "$VELTRO_SIGN_CERT" -noout 2>/dev/null ||
    fail "VELTRO_SIGN_CERT names $VELTRO_SIGN_CERT, which holds no PEM certificate"
  args=(-pkcs11module "$VELTRO_SIGN_PKCS11_MODULE" -key "$VELTRO_SIGN_PKCS11_KEY" -certs "$VELTRO_SIGN_CERT")
  if [ -n "${VELTRO_SIGN_PASSWORD_FILE:-}" ]; then
    need_file VELTRO_SIGN_PASSWORD_FILE "the token's PIN"
    args+=(-readpass "$VELTRO_SIGN_PASSWORD_FILE")
  fi
  signer=$(openssl x509 -in "$VELTRO_SIGN_CERT" -noout -ext extendedKeyUsage 2>/dev/null || true)
else
  if [ -z "${VELTRO_SIGN_PKCS12:-}" ]; then
    [ -z "${VELTRO_SIGN_PASSWORD_FILE:-}" ] ||
      fail "VELTRO_SIGN_PASSWORD_FILE is set but neither VELTRO_SIGN_PKCS12 nor VELTRO_SIGN_PKCS11_MODULE is"
    [ -n "$test_dir" ] || fail "no key: set VELTRO_SIGN_PKCS12 (or VELTRO_SIGN_PKCS11_MODULE), or give --test-dir"
    make_test_certificates "$test_dir"
    VELTRO_SIGN_PKCS12=$test_dir/code-signing.p12
    VELTRO_SIGN_PASSWORD_FILE=$test_dir/code-signing.pass
  fi
  need_file VELTRO_SIGN_PKCS12 "the PKCS#12 file with the code-signing key"
  need_file VELTRO_SIGN_PASSWORD_FILE "the file with the password of VELTRO_SIGN_PKCS12"
  # The password opens the file, and the file holds a key and its certificate (read here into a pipe
  # whose only reader counts lines: nothing of it is printed).
  opened=$(openssl pkcs12 -in "$VELTRO_SIGN_PKCS12" -passin "file:$VELTRO_SIGN_PASSWORD_FILE" -nodes 2>&1 >/dev/null) || {
    if grep -qi 'mac verify\|password' <<<"$opened"; then
      fail "the password in VELTRO_SIGN_PASSWORD_FILE ($VELTRO_SIGN_PASSWORD_FILE) does not open VELTRO_SIGN_PKCS12 ($VELTRO_SIGN_PKCS12)"
    fi
    fail "VELTRO_SIGN_PKCS12 names $VELTRO_SIGN_PKCS12, which is no PKCS#12 file that can be read ($(head -1 <<<"$opened"))"
  }
  keys=$(openssl pkcs12 -in "$VELTRO_SIGN_PKCS12" -passin "file:$VELTRO_SIGN_PASSWORD_FILE" -nocerts -nodes 2>/dev/null |
    grep -c 'BEGIN .*PRIVATE KEY' || true)
  [ "$keys" -ge 1 ] || fail "VELTRO_SIGN_PKCS12 names $VELTRO_SIGN_PKCS12, which holds no private key"
  signer=$(openssl pkcs12 -in "$VELTRO_SIGN_PKCS12" -passin "file:$VELTRO_SIGN_PASSWORD_FILE" -nokeys -clcerts 2>/dev/null |
    openssl x509 -noout -ext extendedKeyUsage 2>/dev/null || true)
  args=(-pkcs12 "$VELTRO_SIGN_PKCS12" -readpass "$VELTRO_SIGN_PASSWORD_FILE")
fi
# A certificate that may not sign code makes a signature that Windows rejects.
grep -q 'Code Signing' <<<"$signer" || fail "the signing certificate is not for code signing (its extended key usage has no Code Signing)"

if [ -n "${VELTRO_SIGN_TIMESTAMP_URL:-}" ]; then
  [[ $VELTRO_SIGN_TIMESTAMP_URL =~ ^https?://[^[:space:]]+$ ]] ||
    fail "VELTRO_SIGN_TIMESTAMP_URL is $VELTRO_SIGN_TIMESTAMP_URL, which is no http:// or https:// address"
  args+=(-ts "$VELTRO_SIGN_TIMESTAMP_URL")
fi

signed=$(mktemp "$file.signing-XXXXXX")
trap 'rm -f "$signed"' EXIT
rm -f "$signed"
if ! out=$(osslsigncode sign "${args[@]}" -h sha256 -n Veltro -time "$epoch" -in "$file" -out "$signed" 2>&1); then
  if [ -n "${VELTRO_SIGN_TIMESTAMP_URL:-}" ] && grep -qiE 'timestamp|time-stamp|HTTP|curl|connect' <<<"$out"; then
    fail "no time stamp from the server in VELTRO_SIGN_TIMESTAMP_URL ($VELTRO_SIGN_TIMESTAMP_URL), so $file is not signed: $(grep -v '^Succeeded' <<<"$out" | head -3)"
  fi
  fail "osslsigncode could not sign $file: $(grep -v '^Succeeded' <<<"$out" | head -3)"
fi
mv "$signed" "$file"
[ -z "$copy_to" ] || cp "$file" "$copy_to"
