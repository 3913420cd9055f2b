#!/usr/bin/env bash
# Builds the Windows installer from a Windows installation root (scripts/build-windows.sh):
#   packaging/windows/build-msi.sh <installation root> <msi file> [version]
# The version defaults to the suite's. Needs wixl (Debian package wixl).
# Signing (scripts/sign-windows.sh, Authenticode): when QUORLAN_SIGN_PKCS12 names a PKCS#12
# file (its password in QUORLAN_SIGN_PASSWORD), every .exe of the root is signed in place
# before the installer is made, so that the installer holds signed programs, and then the
# installer itself; QUORLAN_SIGN_TIMESTAMP adds a time-stamp server. Unsigned without it.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <installation root> <msi file> [version]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$1" && pwd)"
msi="$(realpath -m "$2")"
version="${3:-$(sed -n 's/^project(Quorlan VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")}"
mkdir -p "$(dirname "$msi")"
sign=()
if [ -n "${QUORLAN_SIGN_PKCS12:-}" ]; then
  sign=("$here/../../scripts/sign-windows.sh" --pkcs12 "$(realpath "$QUORLAN_SIGN_PKCS12")")
  [ -z "${QUORLAN_SIGN_TIMESTAMP:-}" ] || sign+=(--timestamp "$QUORLAN_SIGN_TIMESTAMP")
  "${sign[@]}" "$root"
fi
# wixl finds the files of the package relative to the folder it runs in.
cd "$root"
wixl --arch x64 --define "Version=$version" --output "$msi" "$here/hollwick.wxs"
# The proxy password reaches the service program on its command line: keep that command line
# out of the installer's log (msidbCustomActionTypeHideTarget, 0x2000, which wixl cannot set).
table="$(mktemp -d)"
trap 'rm -rf "$table"' EXIT
(cd "$table" && msiinfo export "$msi" CustomAction >CustomAction.idt &&
  sed -i 's/^WriteNetworkSettings\t3090\t/WriteNetworkSettings\t11282\t/' CustomAction.idt &&
  grep -q "^WriteNetworkSettings"$'\t'"11282"$'\t' CustomAction.idt &&
  msibuild "$msi" -i CustomAction.idt)
[ ${#sign[@]} -eq 0 ] || "${sign[@]}" "$msi"
echo "Windows installer: $msi" >&2
