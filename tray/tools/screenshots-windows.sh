#!/usr/bin/env bash
# Runs the Windows QuorlanTray.exe under Wine on a virtual X display with trayer as the
# notification area, opens its menu and both settings windows the way a user would (right
# click, arrow keys, Enter) and saves PNG screenshots of each step. Needs Xvfb, trayer,
# xdotool, xwininfo (x11-utils), ImageMagick and Wine. No window manager runs, so the window
# pictures show the client area without a title bar.
#
#   tray/tools/screenshots-windows.sh <path to QuorlanTray.exe (Windows build)> [output folder,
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
  QUORLAN_SCREENSHOTS_IN_WINE=1 exec "$here/../../scripts/with-wine.sh" "$0" \
    "$(readlink -f "$1")" "$(readlink -f "$out")"
fi
program=$1
out=$2

work=$(mktemp -d)
pids=()
cleanup() {
  # Only the processes this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      echo "$0: timed out waiting for: $*" >&2
      return 1
    fi
    sleep 0.1
  done
}

# The virtual display: Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
wait_for 10 test -s "$work/display"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
  --transparent false --tint 0xd0d0d0 >"$work/trayer.log" 2>&1 &
pids+=("$!")
wait_for 10 xdotool search --name '^panel$'

# Sample settings in the prefix's common application data folder. The passwords are plain
# text, which the windows show as they stand.
config="$WINEPREFIX/drive_c/ProgramData/Quorlan/Hollwick/config"
mkdir -p "$config"
printf '%s\r\n' '[Main]' 'QuorlanUser=admin@beispiel.de' 'QuorlanPassword=beispiel' \
  'QuorlanUrl=https://portal.quorlan.example' 'Version=1.0.0.1' '' '[Updater]' \
  'Url=https://updates.quorlan.example/version' '' '[Modules]' 'QuorlanCorvel=1' \
  >"$config/QuorlanHollwick.ini"
# api-url and ADSearchScope are left out, so the window shows its defaults.
printf '%s\r\n' '[Auth]' 'Username=ad-connector' 'Password=beispiel' 'x-tenant-id=4711' \
  'x-tenant-uuid=3f2b8c1e-5d4a-4e7b-9c6d-1a2b3c4d5e6f' '' '[Param]' 'ClientName=Beispiel GmbH' \
  'TaskInterval=30' 'UsersTransferEnabled=1' 'ComputersTransferEnabled=0' >"$config/Corvel.ini"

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

shot_root() { import -window root "$work/root.png"; convert "$work/root.png" "$@"; }

# Waits for a window with exactly this title and prints its id.
window_id() { xdotool search --onlyvisible --name "^$1\$" | head -n1 | grep .; }

xdotool mousemove "$icon_x" "$icon_y"
sleep 2  # the hint appears after the mouse rests on the icon
shot_root -crop 360x90+920+0 +repage "$out/tray-icon-hint.png"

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

# Right click: the menu; Down, Right: the submenu with its first entry selected.
open_menu
xdotool key Down Right
sleep 1
shot_root -crop 440x110+840+0 +repage "$out/tray-menu.png"

# Enter: "Hollwick".
xdotool key Return
wait_for 10 window_id "Quorlan Hollwick - Einstellungen"
sleep 1
hollwick=$(window_id "Quorlan Hollwick - Einstellungen")
import -window "$hollwick" "$out/hollwick-settings.png"

# "AD-Connector", the second entry of the submenu; both windows stay open.
open_menu
xdotool key Down Right Down Return
wait_for 10 window_id "Quorlan Corvel - Einstellungen"
sleep 1
corvel=$(window_id "Quorlan Corvel - Einstellungen")
import -window "$corvel" "$out/corvel-settings.png"
import -window root "$out/desktop.png"

# "Speichern" in the supervisor window: the message box of a successful save.
read -r win_x win_y < <(xwininfo -id "$hollwick" | awk '/Absolute upper-left X/ { x = $NF }
  /Absolute upper-left Y/ { y = $NF } END { print x, y }')
xdotool mousemove $((win_x + 320 + 44)) $((win_y + 264 + 16)) click 1
wait_for 10 window_id QuorlanTray
sleep 1
import -window "$(window_id QuorlanTray)" "$out/message-saved.png"
xdotool key Return
sleep 1

# "Programm Beenden" ends the program.
open_menu
xdotool key Down Down Return
ended() { ! kill -0 "$1" 2>/dev/null; }
wait_for 20 ended "$tray_pid"
status=0
wait "$tray_pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "$0: QuorlanTray ended with status $status; its output:" >&2
  cat "$work/tray.log" >&2
  exit 1
fi

echo "Screenshots in $out:"
ls -1 "$out"
