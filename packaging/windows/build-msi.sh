#!/usr/bin/env bash
# Builds the Windows installer from a Windows installation root (scripts/build-windows.sh):
#   packaging/windows/build-msi.sh <installation root> <msi file> [version]
# The version defaults to the suite's. Needs wixl and msitools, and the mingw-w64 compiler for
# the custom actions' DLL (network_settings_action.cpp, built here into the package's Binary
# table; static, so it needs nothing but system DLLs).
# Signing (scripts/sign-windows.sh, Authenticode): when QUORLAN_SIGN_PKCS12 names a PKCS#12
# file (its password in QUORLAN_SIGN_PASSWORD), every .exe of the root is signed in place
# before the installer is made, so that the installer holds signed programs, and so is the
# custom actions' DLL; then the installer itself. QUORLAN_SIGN_TIMESTAMP adds a time-stamp
# server. Unsigned without it.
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
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source_root="$here/../.."
action_dll="$work/network_settings_action.dll"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion \
  -Wno-sign-conversion -shared -static -s -I"$source_root" -o "$action_dll" \
  "$here/network_settings_action.cpp" "$source_root/supervisor/network_settings_input.cpp" \
  "$source_root/base/text.cpp" -lmsi
sign=()
if [ -n "${QUORLAN_SIGN_PKCS12:-}" ]; then
  sign=("$here/../../scripts/sign-windows.sh" --pkcs12 "$(realpath "$QUORLAN_SIGN_PKCS12")")
  [ -z "${QUORLAN_SIGN_TIMESTAMP:-}" ] || sign+=(--timestamp "$QUORLAN_SIGN_TIMESTAMP")
  "${sign[@]}" "$root" "$action_dll"
fi
# wixl finds the files of the package relative to the folder it runs in (and takes no
# absolute path).
cd "$root"
wixl --arch x64 --define "Version=$version" \
  --define "ActionDll=$(realpath --relative-to=. "$action_dll")" --output "$msi" \
  "$here/hollwick.wxs"
# The deferred action's data holds the proxy settings: keep it out of the installer's log
# (msidbCustomActionTypeHideTarget, 0x2000, which wixl cannot set) on top of the hidden
# property. 3073 is a deferred DLL action without impersonation.
(cd "$work" && msiinfo export "$msi" CustomAction >CustomAction.idt &&
  sed -i 's/^WriteNetworkSettings\t3073\t/WriteNetworkSettings\t11265\t/' CustomAction.idt &&
  grep -q "^WriteNetworkSettings"$'\t'"11265"$'\t' CustomAction.idt &&
  msibuild "$msi" -i CustomAction.idt)
[ ${#sign[@]} -eq 0 ] || "${sign[@]}" "$msi"
echo "Windows installer: $msi" >&2
