#!/usr/bin/env bash
# Signs the Windows programs of BUILD (default build-windows/) with the
# maker's Authenticode certificate, SHA-256, in place: orvix-node.exe first,
# then orvix-node-setup.exe. Windows' SmartScreen and Smart App Control judge
# a download by that signature.
#   ORVIX_SIGN_P12=FILE ORVIX_SIGN_PASS_FILE=FILE [ORVIX_SIGN_TIMESTAMP=URL] \
#     scripts/sign-windows.sh [BUILD]
# ORVIX_SIGN_P12 names the PKCS#12 file with the certificate, its chain and
# key; ORVIX_SIGN_PASS_FILE the file holding its password (read by
# osslsigncode itself, so that the password is never on a command line nor in
# a log); ORVIX_SIGN_TIMESTAMP an RFC 3161 time-stamp server, whose stamp
# keeps the signature valid after the certificate expires. Without
# ORVIX_SIGN_P12 nothing is signed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
homepage=https://orvix.example/

if [ -z "${ORVIX_SIGN_P12:-}" ]; then
  echo "sign-windows.sh: ORVIX_SIGN_P12 is not set, nothing is signed"
  exit 0
fi
fail() {
  echo "sign-windows.sh: $*" >&2
  exit 1
}
[ -r "$ORVIX_SIGN_P12" ] || fail "cannot read the certificate file $ORVIX_SIGN_P12"
[ -n "${ORVIX_SIGN_PASS_FILE:-}" ] || fail "ORVIX_SIGN_PASS_FILE must name the file with the certificate's password"
[ -r "$ORVIX_SIGN_PASS_FILE" ] || fail "cannot read the password file $ORVIX_SIGN_PASS_FILE"
stamp=()
[ -n "${ORVIX_SIGN_TIMESTAMP:-}" ] && stamp=(-ts "$ORVIX_SIGN_TIMESTAMP")

# A program signed again gets a fresh signature, not a second one beside the
# first; the signed file replaces the program only once it is whole.
sign() {
  local program=$build/$1 description=$2 unsigned signed
  [ -f "$program" ] || fail "no $program: build it first"
  unsigned=$program.unsigned signed=$program.signed
  rm -f "$unsigned" "$signed"
  if ! osslsigncode remove-signature -in "$program" -out "$unsigned" >/dev/null 2>&1; then
    cp "$program" "$unsigned"
  fi
  if ! osslsigncode sign -pkcs12 "$ORVIX_SIGN_P12" -readpass "$ORVIX_SIGN_PASS_FILE" \
    -h sha256 -n "$description" -i "$homepage" ${stamp[@]+"${stamp[@]}"} \
    -in "$unsigned" -out "$signed" >/dev/null; then
    rm -f "$unsigned" "$signed"
    fail "signing $program failed"
  fi
  rm -f "$unsigned"
  mv "$signed" "$program"
  echo "signed $program"
}
sign orvix-node.exe "Orvix Node"
sign orvix-node-setup.exe "Orvix Node Setup"
