#!/usr/bin/env bash
# Checks a Windows installation root made by scripts/build-windows.sh: every program is a PE32+
# executable, imports only DLLs that every Windows has, and carries the version resource with
# the suite's version in its "FileVersion" entry (the tray program keeps a version of its own,
# 0.1.0.0).
#   scripts/check-windows-root.sh <installation root> <version a.b.c.d>
set -euo pipefail
root="$1"
version="$2"
# System DLLs only: nothing of the compiler's runtime or of our libraries may be needed beside
# the programs.
allowed='^(kernel32|advapi32|bcrypt|crypt32|ws2_32|msvcrt|shell32|ole32|version|user32|gdi32|secur32|iphlpapi|ntdll|userenv|wldap32|netapi32|winhttp)\.dll$'
status=0
tray_version=0.1.0.0
for exe in QuorlanHollwick.exe QuorlanHollwickUpdater.exe modules/QuorlanCorvel/QuorlanCorvel.exe \
           modules/QuorlanTray/QuorlanTray.exe; do
  path="$root/$exe"
  expected="$version"
  [ "$exe" = modules/QuorlanTray/QuorlanTray.exe ] && expected="$tray_version"
  if [ ! -f "$path" ]; then
    echo "missing: $exe"; status=1; continue
  fi
  if ! file -b "$path" | grep -q '^PE32+ executable'; then
    echo "not a PE32+ executable: $exe ($(file -b "$path"))"; status=1
  fi
  while read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "$exe imports $dll, which is not a system DLL"; status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$path" | sed -n 's/^[[:space:]]*DLL Name: //p')
  resources="$(x86_64-w64-mingw32-windres -i "$path" -O rc 2>/dev/null || true)"
  if ! grep -q "VALUE \"FileVersion\", \"$expected\"" <<<"$resources"; then
    echo "$exe has no version resource with FileVersion $expected"; status=1
  fi
done
for script in users.ps1 computers.ps1; do
  [ -f "$root/modules/QuorlanCorvel/scripts/$script" ] || { echo "missing: scripts/$script"; status=1; }
done
# The tray program is a windowed program with its icon and manifest.
tray="$root/modules/QuorlanTray/QuorlanTray.exe"
if [ -f "$tray" ]; then
  file -b "$tray" | grep -q '(GUI)' || { echo "QuorlanTray.exe is not a GUI program"; status=1; }
  tray_resources="$(x86_64-w64-mingw32-windres -i "$tray" -O rc 2>/dev/null || true)"
  grep -q '"MAINICON" 14' <<<"$tray_resources" || { echo "QuorlanTray.exe has no icon MAINICON"; status=1; }
  grep -q '^1 24 ' <<<"$tray_resources" || { echo "QuorlanTray.exe has no manifest"; status=1; }
fi
[ $status -eq 0 ] && echo "Windows installation root $root: PE32+, system DLLs only, version $version (QuorlanTray $tray_version)"
exit $status
