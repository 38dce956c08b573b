#!/usr/bin/env bash
# Signs the built Windows programs as a maker signs a release, with a
# throw-away certificate authority and code-signing certificate made here,
# and checks each signature with osslsigncode against that authority alone.
# The programs stay signed, so the Windows tests after this run them signed.
#   tests/windows_signing_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The authority, and a certificate it issues for code signing only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvix Test Signing CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Orvix Test Maker" \
  -keyout "$work/maker.key" -out "$work/maker.csr" 2>/dev/null
printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >"$work/maker.ext"
openssl x509 -req -in "$work/maker.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 1 -extfile "$work/maker.ext" -out "$work/maker.pem" 2>/dev/null
# A password with blanks and a quote: it travels in its file, never as an argument.
printf '%s' "throw away, it's a test" >"$work/pass"
openssl pkcs12 -export -inkey "$work/maker.key" -in "$work/maker.pem" -certfile "$work/ca.pem" \
  -passout "file:$work/pass" -out "$work/maker.p12"

# Without a certificate the step says so and signs nothing.
unsigned=$(env -u ORVIX_SIGN_P12 "$here/scripts/sign-windows.sh" "$build")
[[ $unsigned == *"nothing is signed"* ]] || fail "an unset certificate: $unsigned"
osslsigncode verify -CAfile "$work/ca.pem" -in "$build/orvix-node.exe" >/dev/null 2>&1 &&
  fail "orvix-node.exe was signed without a certificate"

# A wrong password fails the step and leaves the programs as they were.
before=$(sha256sum "$build/orvix-node.exe")
printf 'not it' >"$work/wrong"
if ORVIX_SIGN_P12=$work/maker.p12 ORVIX_SIGN_PASS_FILE=$work/wrong \
  "$here/scripts/sign-windows.sh" "$build" >"$work/wrong.log" 2>&1; then
  fail "a wrong password signed"
fi
[ "$(sha256sum "$build/orvix-node.exe")" = "$before" ] || fail "a failed signing changed orvix-node.exe"

# Twice: a program signed again carries one signature, the new one.
for _ in 1 2; do
  ORVIX_SIGN_P12=$work/maker.p12 ORVIX_SIGN_PASS_FILE=$work/pass \
    "$here/scripts/sign-windows.sh" "$build" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log"; fail "signing"; }
done
grep -qF "throw away" "$work/sign.log" && fail "the password shows in the step's output"

declare -A described=([orvix-node.exe]="Orvix Node" [orvix-node-setup.exe]="Orvix Node Setup")
for program in orvix-node.exe orvix-node-setup.exe; do
  osslsigncode verify -CAfile "$work/ca.pem" -in "$build/$program" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "$program does not verify against the test authority"; }
  grep -q "Message digest algorithm *: SHA256" "$work/verify.log" ||
    fail "$program is not signed with SHA-256"
  [ "$(grep -c "^Signature Index:" "$work/verify.log")" = 1 ] ||
    fail "$program carries more than one signature"
  grep -qx "	Text description: ${described[$program]}" "$work/verify.log" ||
    fail "$program's signature lacks its description"
  grep -qx "	URL description: https://orvix.example/" "$work/verify.log" ||
    fail "$program's signature lacks the product's web address"
done
# Any other authority refuses them: the check above is against the test's own.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Someone Else" \
  -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null
osslsigncode verify -CAfile "$work/other.pem" -in "$build/orvix-node-setup.exe" >/dev/null 2>&1 &&
  fail "orvix-node-setup.exe verifies against an authority that never signed it"
echo "signing: both programs signed and verified"
