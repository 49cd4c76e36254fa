#!/usr/bin/env bash
# Signs one Windows program file in place with an Authenticode SHA-256
# signature from a PKCS#12 certificate, with an RFC 3161 time stamp when an
# address is given. The password is read from its file by osslsigncode
# itself (-readpass), so it never stands on a command line.
# Usage: windows/sign.sh --pfx CERT.p12 --password-file FILE [--timestamp-url URL] PROGRAM.exe
set -euo pipefail
pfx= password_file= timestamp_url=
while [ $# -gt 1 ]; do
  case $1 in
    --pfx) pfx=$2; shift 2 ;;
    --password-file) password_file=$2; shift 2 ;;
    --timestamp-url) timestamp_url=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$pfx" ] && [ -n "$password_file" ] ||
  { echo "usage: sign.sh --pfx CERT.p12 --password-file FILE [--timestamp-url URL] PROGRAM.exe" >&2; exit 2; }
program=$1
[ -f "$pfx" ] || { echo "sign.sh: no certificate file $pfx" >&2; exit 1; }
[ -r "$password_file" ] || { echo "sign.sh: cannot read the password file $password_file" >&2; exit 1; }
[ -f "$program" ] || { echo "sign.sh: no program file $program" >&2; exit 1; }

signed=$(mktemp "$program.signing.XXXXXX")
trap 'rm -f "$signed"' EXIT
args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n Brindlecrew)
[ -n "$timestamp_url" ] && args+=(-ts "$timestamp_url")
# osslsigncode refuses to write over an existing output file.
rm -f "$signed"
if ! out=$(osslsigncode "${args[@]}" -in "$program" -out "$signed" 2>&1); then
  echo "$out" >&2
  echo "sign.sh: could not sign $program" >&2
  exit 1
fi
mv -f "$signed" "$program"
