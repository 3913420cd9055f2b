#!/usr/bin/env bash
# Runs a command with a Wine of its own: a private prefix, one persistent wineserver (a Windows
# process then starts in ~0.05 s instead of ~2 s), a warm-up process so that Wine's background
# programs do not hold the command's output pipes, and the wineserver ended afterwards.
#   scripts/with-wine.sh <command> [arguments...]
# QUORLAN_WINEPREFIX chooses the prefix (default: a new temporary folder, removed afterwards).
set -euo pipefail
if [ -n "${QUORLAN_WINEPREFIX:-}" ]; then
  export WINEPREFIX="$QUORLAN_WINEPREFIX"
  remove_prefix=""
else
  export WINEPREFIX="$(mktemp -d /tmp/quorlan-wine.XXXXXX)"
  remove_prefix="$WINEPREFIX"
fi
export WINEDEBUG=-all
# Wine takes its time zone from TZ; one with daylight saving lets the local-time tests see both
# rules (under UTC their switch-over cases are skipped).
export TZ="${QUORLAN_WINE_TZ:-Europe/Berlin}"
# No desktop here: Wine must not try to reach an X server or ask to install Mono or Gecko.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$remove_prefix" ] || rm -rf "$remove_prefix"
}
trap cleanup EXIT

# The persistent server first: wineboot starts a server of its own when none runs, and a
# second "wineserver -p" then fails because one is already running.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
# The service manager that wineboot started while it made the prefix never hands a start to a
# service program registered afterwards (StartServiceW times out): begin again with a fresh
# server, whose first process starts a fresh service manager.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
"$@"
