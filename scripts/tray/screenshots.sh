#!/usr/bin/env bash
# Runs QuorlanTray on a virtual X display with trayer as the notification area, opens its
# menu and both settings windows the way a user would (right click, arrow keys, Enter) and
# saves PNG screenshots of each step. Needs Xvfb, trayer, xdotool, xwininfo (x11-utils) and
# ImageMagick. No window manager runs, so the window pictures show the client area without
# a title bar.
#
#   scripts/tray/screenshots.sh <path to QuorlanTray.exe> [output folder,
#                               default ./build-screenshots]
#
# The program reads sample settings from a temporary data folder (PROGRAMDATA); nothing
# outside it and the output folder is written.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 <path to QuorlanTray.exe> [output folder]" >&2
  exit 2
fi
program=$(readlink -f "$1")
out=${2:-build-screenshots}
mkdir -p "$out"
out=$(readlink -f "$out")
for tool in Xvfb trayer xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
done

# shellcheck source=scripts/tray/screenshot_steps.sh
source "$(dirname "$0")/screenshot_steps.sh"

start_display_with_panel
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

export PROGRAMDATA="$work/programdata"
write_sample_settings "$PROGRAMDATA/Quorlan/Hollwick/config"

# A build with the leak checker would fail at the end over a buffer that the system's D-Bus
# library keeps; the tests check our own code for leaks.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$program" >"$work/tray.log" 2>&1 &
tray_pid=$!
pids+=("$tray_pid")

# The icon is a small window of the program embedded below trayer's panel.
icon_position() {
  xwininfo -root -tree | awk '/\("QuorlanTray.exe" "QuorlanTray"\)/ {
      split($(NF-1), size, "x"); if (size[1] + 0 <= 64) { print $NF; found = 1; exit } }
    END { exit !found }'
}
wait_for 20 icon_position
read -r icon_x icon_y < <(icon_position | awk -F+ '{ print $2, $3 }')
icon_x=$((icon_x + 11))
icon_y=$((icon_y + 13))

open_menu() {
  xdotool mousemove "$icon_x" "$icon_y" click 3
  sleep 1
}
# The program is this script's child: it has ended once it is a zombie.
program_ended() {
  local state
  state=$(ps -o stat= -p "$1") || return 0
  [[ $state == Z* ]]
}
take_screenshots
