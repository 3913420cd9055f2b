#!/usr/bin/env bash
# Builds the Windows installer from a Windows installation root (scripts/build-windows.sh):
#   packaging/windows/build-msi.sh <installation root> <msi file> [version]
# The version defaults to the suite's. Needs wixl (Debian package wixl).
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
# wixl finds the files of the package relative to the folder it runs in.
cd "$root"
wixl --arch x64 --define "Version=$version" --output "$msi" "$here/hollwick.wxs"
echo "Windows installer: $msi" >&2
