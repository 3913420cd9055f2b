#!/usr/bin/env bash
# Signs Windows programs and installers with Authenticode (Debian's osslsigncode):
#   scripts/sign-windows.sh <folder-or-file>... --pkcs12 <file> [--timestamp <url>]
# A folder: every .exe and .msi below it (a Windows installation root, a build folder); a
# file: that file. Each file is signed with SHA-256 into a copy beside it, which then
# replaces it, so a failure leaves the file as it was. The PKCS#12 file holds the signing
# certificate with its chain and the private key; its password comes from the environment
# variable QUORLAN_SIGN_PASSWORD, never from the command line, where other users of the
# machine could read it. Unset or empty: a PKCS#12 file without a password (or with an empty
# one). --timestamp: an RFC 3161 time-stamp server, so
# that the signature stays valid after the certificate expires (needs the network).
set -euo pipefail
usage() {
  echo "usage: $0 <folder-or-file>... --pkcs12 <file> [--timestamp <url>]" >&2
  exit 2
}
targets=()
pkcs12=""
timestamp=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12) [ $# -ge 2 ] || usage; pkcs12="$2"; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp="$2"; shift 2 ;;
    -*) usage ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ -n "$pkcs12" ] && [ ${#targets[@]} -gt 0 ] || usage
[ -r "$pkcs12" ] || { echo "$0: cannot read $pkcs12" >&2; exit 1; }

files=()
for target in "${targets[@]}"; do
  if [ -d "$target" ]; then
    while IFS= read -r -d '' file; do files+=("$file"); done \
      < <(find "$target" -type f \( -iname '*.exe' -o -iname '*.msi' \) -print0 | sort -z)
  elif [ -f "$target" ]; then
    files+=("$target")
  else
    echo "$0: no such file or folder: $target" >&2
    exit 1
  fi
done
[ ${#files[@]} -gt 0 ] || { echo "$0: nothing to sign in ${targets[*]}" >&2; exit 1; }

timestamp_args=()
[ -z "$timestamp" ] || timestamp_args=(-ts "$timestamp")
# sign_file <file> <signed copy> [password option]
sign_file() {
  osslsigncode sign -pkcs12 "$pkcs12" "${@:3}" -h sha256 -n "Quorlan Hollwick" \
    "${timestamp_args[@]}" -in "$1" -out "$2" </dev/null >/dev/null
}
for file in "${files[@]}"; do
  status=0
  signed="$(dirname "$file")/.$(basename "$file").signed"
  rm -f "$signed"
  # The password reaches osslsigncode through a pipe, not as an argument. An empty one is no
  # option at all: osslsigncode refuses an empty password file, and without the option it
  # opens a PKCS#12 file that has no password.
  if [ -n "${QUORLAN_SIGN_PASSWORD:-}" ]; then
    sign_file "$file" "$signed" -readpass <(printf '%s' "$QUORLAN_SIGN_PASSWORD") || status=$?
  else
    sign_file "$file" "$signed" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    rm -f "$signed"
    echo "$0: signing $file failed" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "signed: $file"
done
