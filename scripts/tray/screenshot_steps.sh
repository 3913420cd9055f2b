# The steps both screenshot scripts share (sourced by screenshots.sh and
# screenshots-windows.sh): a work folder and the clean-up of every process started, a virtual
# display with trayer as the notification area, the sample settings, and the user's way
# through the program once its icon is found.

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

# The virtual display (Xvfb picks a free display number and writes it to fd 3) and trayer's
# panel on it; exports DISPLAY.
start_display_with_panel() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=("$!")
  wait_for 10 test -s "$work/display"
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --transparent false --tint 0xd0d0d0 >"$work/trayer.log" 2>&1 &
  pids+=("$!")
  wait_for 10 xdotool search --name '^panel$'
}

# Sample settings in the config folder $1. The passwords are plain text, which the windows
# show as they stand.
write_sample_settings() {
  mkdir -p "$1"
  printf '%s\r\n' '[Main]' 'QuorlanUser=admin@beispiel.de' 'QuorlanPassword=beispiel' \
    'QuorlanUrl=https://portal.quorlan.example' 'Version=1.0.0.1' '' '[Updater]' \
    'Url=https://updates.quorlan.example/version' '' '[Modules]' 'QuorlanCorvel=1' \
    >"$1/QuorlanHollwick.ini"
  # api-url and ADSearchScope are left out, so the window shows its defaults.
  printf '%s\r\n' '[Auth]' 'Username=ad-connector' 'Password=beispiel' 'x-tenant-id=4711' \
    'x-tenant-uuid=3f2b8c1e-5d4a-4e7b-9c6d-1a2b3c4d5e6f' '' '[Param]' \
    'ClientName=Beispiel GmbH' 'TaskInterval=30' 'UsersTransferEnabled=1' \
    'ComputersTransferEnabled=0' >"$1/Corvel.ini"
}

shot_root() { import -window root "$work/root.png"; convert "$work/root.png" "$@"; }

# Waits for a window with exactly this title and prints its id.
window_id() { xdotool search --onlyvisible --name "^$1\$" | head -n1 | grep .; }

# The pictures, the way a user goes: the icon's hint, the menu, both settings windows, the
# message of a save, and "Programm Beenden", which must end the program with status 0. The
# caller sets icon_x, icon_y (a point on the icon), tray_pid and out, and defines open_menu
# (a right click on the icon that leaves the menu open) and program_ended <pid>.
take_screenshots() {
  xdotool mousemove "$icon_x" "$icon_y"
  sleep 2  # the hint appears after the mouse rests on the icon
  shot_root -crop 360x90+920+0 +repage "$out/tray-icon-hint.png"

  # The menu; Down, Right: the submenu with its first entry selected.
  open_menu
  xdotool key Down Right
  sleep 1
  shot_root -crop 440x110+840+0 +repage "$out/tray-menu.png"

  # Enter: "Hollwick".
  xdotool key Return
  wait_for 10 window_id "Quorlan Hollwick - Einstellungen"
  sleep 1
  local hollwick corvel win_x win_y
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
  wait_for 20 program_ended "$tray_pid"
  local status=0
  wait "$tray_pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$0: QuorlanTray ended with status $status; its output:" >&2
    cat "$work/tray.log" >&2
    exit 1
  fi

  echo "Screenshots in $out:"
  ls -1 "$out"
}
