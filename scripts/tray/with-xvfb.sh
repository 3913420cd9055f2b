#!/usr/bin/env bash
# Runs a command with an X display of its own: a new Xvfb on a free display number, DISPLAY set
# for the command, the Xvfb ended (by its process id) afterwards. The Win32 view's tests run
# this way under Wine, which creates no window without a display.
#   scripts/tray/with-xvfb.sh <command> [arguments...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "$0: Xvfb is missing (package xvfb)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3 once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 2
fi
# Wine's desktop process of this prefix, when one started without a display (a console program
# run before, for example), lingers a second or two; a program that comes meanwhile finds no
# display driver for its whole life. Wait until it has gone: the next one starts on this display.
wine_desktops() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  local pid
  for pid in $(pgrep -f 'explorer\.exe /desktop' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
}
for _ in $(seq 300); do
  [ -z "$(wine_desktops)" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
