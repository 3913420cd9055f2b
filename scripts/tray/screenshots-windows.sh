#!/usr/bin/env bash
# Runs the Windows QuorlanTray.exe under Wine on a virtual X display with trayer as the
# notification area, opens its menu and both settings windows the way a user would (right
# click, arrow keys, Enter) and saves PNG screenshots of each step. Needs Xvfb, trayer,
# xdotool, xwininfo (x11-utils), ImageMagick and Wine. No window manager runs, so the window
# pictures show the client area without a title bar.
#
#   scripts/tray/screenshots-windows.sh <path to QuorlanTray.exe (Windows build)> [output folder,
#                                     default ./build-screenshots-windows]
#
# Wine runs in a prefix of its own (scripts/with-wine.sh); the program reads sample settings
# from that prefix's C:\ProgramData. Nothing outside the prefix and the output folder is
# written.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <path to QuorlanTray.exe> [output folder]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUORLAN_SCREENSHOTS_IN_WINE:-}" ]; then
  for tool in Xvfb trayer xdotool xwininfo import convert wine; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
  done
  out=${2:-build-screenshots-windows}
  mkdir -p "$out"
  QUORLAN_SCREENSHOTS_IN_WINE=1 exec "$here/../with-wine.sh" "$0" \
    "$(readlink -f "$1")" "$(readlink -f "$out")"
fi
program=$1
out=$2

# shellcheck source=scripts/tray/screenshot_steps.sh
source "$here/screenshot_steps.sh"

start_display_with_panel
write_sample_settings "$WINEPREFIX/drive_c/ProgramData/Quorlan/Hollwick/config"

# Wine's desktop (explorer) of this prefix started without a display when the prefix was
# made, and the program would find no display driver there: a fresh server, whose first
# window starts the desktop on this display.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p
wine "$program" >"$work/tray.log" 2>&1 &
tray_pid=$!
pids+=("$tray_pid")

# The icon is a small window of Wine's explorer embedded below trayer's panel.
icon_position() {
  xwininfo -root -tree | awk '/\("explorer.exe" "explorer.exe"\)/ {
      split($(NF-1), size, "x"); if (size[1] + 0 >= 16 && size[1] + 0 <= 64) { print $NF; found = 1; exit } }
    END { exit !found }'
}
wait_for 30 icon_position
read -r icon_x icon_y < <(icon_position | awk -F+ '{ print $2, $3 }')
icon_x=$((icon_x + 10))
icon_y=$((icon_y + 13))
sleep 3  # explorer paints the icon a moment after it docks

# The open menu is a window of the program without a name (the settings windows have theirs,
# the program's hidden window is 1 x 1).
menu_open() {
  xwininfo -root -tree | grep '("quorlantray.exe" "quorlantray.exe")' | grep '(has no name)' |
    grep -qv ' 1x1+'
}
# Right click on the icon until the menu is open (the first click can come before the
# program handles the icon's messages).
open_menu() {
  for _ in 1 2 3 4 5; do
    xdotool mousemove "$icon_x" "$icon_y" click 3
    if wait_for 3 menu_open; then sleep 0.5; return 0; fi
    xdotool key Escape
  done
  echo "$0: the menu does not open (icon at $icon_x, $icon_y)" >&2
  xwininfo -root -tree | grep -v " 1x1+" >&2
  return 1
}
program_ended() { ! kill -0 "$1" 2>/dev/null; }
take_screenshots
