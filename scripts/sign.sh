#!/bin/sh
# Signs Windows exes with Authenticode (osslsigncode, Debian's osslsigncode),
# in place: a SHA-256 signature by KEY (PEM, or PKCS#12 as .p12 or .pfx;
# a passphrase read from the file VELMORA_SIGN_PASSWORD_FILE) with the certificate chain CERT (PEM), and a time
# stamp from VELMORA_SIGN_TIMESTAMP (an RFC 3161 server's URL) where it is
# set. scripts/package.sh calls it, before SHA256SUMS is written, when
# VELMORA_SIGN_KEY and VELMORA_SIGN_CERT are set.
#
# A signature is added at the end of the image, with the image's checksum
# and its certificate entry set; taken off again, the exe is the unsigned
# one byte for byte. So --check tells whether a signed exe is the one that
# a build of the commit makes (scripts/package.sh, from any checkout).
#
# Usage: scripts/sign.sh KEY CERT EXE...
#        scripts/sign.sh --check SIGNED_EXE UNSIGNED_EXE
set -eu
command -v osslsigncode >/dev/null 2>&1 ||
  { echo "no osslsigncode: install osslsigncode"; exit 125; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = --check ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --check SIGNED_EXE UNSIGNED_EXE"; exit 2; }
  osslsigncode remove-signature -in "$2" -out "$work/stripped.exe" >/dev/null ||
    { echo "$2: carries no signature that can be taken off"; exit 1; }
  if cmp -s "$work/stripped.exe" "$3"; then
    echo "$2: without its signature, the same bytes as $3"
    exit 0
  fi
  echo "$2: without its signature, not the same bytes as $3"
  exit 1
fi

[ $# -ge 3 ] || { echo "usage: $0 KEY CERT EXE..."; exit 2; }
key=$1
cert=$2
shift 2
case $key in
  *.p12 | *.pfx) credentials="-pkcs12 $key" ;;
  *) credentials="-certs $cert -key $key" ;;
esac
[ -z "${VELMORA_SIGN_PASSWORD_FILE:-}" ] || credentials="$credentials -readpass $VELMORA_SIGN_PASSWORD_FILE"
stamp=""
[ -z "${VELMORA_SIGN_TIMESTAMP:-}" ] || stamp="-ts $VELMORA_SIGN_TIMESTAMP"
for exe in "$@"; do
  # shellcheck disable=SC2086
  osslsigncode sign $credentials $stamp -h sha256 -n "Velmora maintenance helper" \
    -in "$exe" -out "$work/signed.exe" >/dev/null ||
    { echo "$exe: osslsigncode could not sign it"; exit 1; }
  cat "$work/signed.exe" >"$exe"
  rm -f "$work/signed.exe"
  echo "$exe: signed"
done
