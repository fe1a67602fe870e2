#!/usr/bin/env bash
# Makes the screenshots of the main pages in docs/screenshots/ from the real program:
# the emulator with one watchdog and two GPUs, an Xvfb of our own with a window manager
# (icewm) and a tray (trayer), the program clicked through its bars as a user would;
# then one GPU removed, for the reboot countdown; last, the program's settings again with
# the window in English (a locale made with localedef). The reboot it would ask for at the
# countdown's end goes to the tests' stand-in logind on a private bus, never to this
# machine's, and the countdown is cancelled long before.
# Needs root and /dev/fuse (for the emulator), dbus-daemon, the tests built in BUILD_DIR
# and the packages of install-deps.sh.
# Usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
out=$root/docs/screenshots
mkdir -p "$out"

work=$(mktemp -d /tmp/kestrune-screenshots.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "gave up waiting for: $*" >&2
  return 1
}

mkdir -p "$work/state" "$work/bin" "$work/home/.config" "$work/run" "$work/locales"
chmod 700 "$work/run"
cp "$build/src/kestrune" "$build/src/kestruned" "$work/bin/"

"$build/emulator/kestrune-emulator" serve --state "$work/state" --plug-watchdog >"$work/emulator.log" 2>&1 &
pids+=($!)
wait_for test -S "$work/state/control.sock"
ctl() { "$build/emulator/kestrune-emulator" ctl --state "$work/state" "$@"; }
ctl gpu-add vendor=10de device=1b80 >/dev/null
lost_gpu=$(ctl gpu-add vendor=1002 device=731f)

# A system bus of our own, where the stand-in logind answers the reboot.
cat >"$work/bus.conf" <<CONF
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/>
    <allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$work/bus.conf" >"$work/bus.log" 2>&1 &
pids+=($!)
wait_for test -S "$work/bus"
bus_address=unix:path=$work/bus
DBUS_SYSTEM_BUS_ADDRESS=$bus_address "$build/tests/e2e/kestrune-test-logind" >"$work/logind.log" 2>&1 &
pids+=($!)
wait_for grep -qx ready "$work/logind.log"

# The watch on with both adapters stored, and the reboot by the program chosen.
printf '[%s]\r\nCheckboxVal=%s\r\n' CH_Card 1 Video_card 2 Video_card_Date 01.02.2024 \
  CH_RESTART_ACTION_DEFINITION 0 To_restart_the_PC_programmatically 1 >"$work/bin/KS.ini"

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$displayfd" number
export DISPLAY=:$number
icewm >"$work/wm.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >"$work/tray.log" 2>&1 &
pids+=($!)
wait_for xprop -root _NET_SUPPORTING_WM_CHECK

# Starts the program with the variables given added, in the window's place, and waits
# until it is ready: the watchdog's settings and records have come once its bar shows.
start_program() {
  env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/run" DBUS_SYSTEM_BUS_ADDRESS="$bus_address" KESTRUNE_SYSFS_ROOT="$work/state/sys" \
    KESTRUNE_DEV_ROOT="$work/state/dev" "$@" "$work/bin/kestrune" 2>"$work/program.log" &
  program=$!
  pids+=($program)
  wait_for grep -qx ready "$work/program.log"
  window=$(xdotool search --sync --onlyvisible --name '^Kestrune$' | head -n1)
  xdotool windowmove --sync "$window" 0 30
  sleep 1
}
start_program

# A click at a point of the window's client area.
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.6  # the bars roll open
}

shot() {
  xwd -silent -frame -id "$(xdotool getwindowfocus)" | xwdtopnm 2>/dev/null | pnmtopng >"$out/$1.png"
  echo "$out/$1.png"
}

# The whole screen first: the title bar (a minimise, no close) and the tray's icon.
xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng >"$out/desktop.png"
echo "$out/desktop.png"

# The bar column's headers and items, in client coordinates: the device bar on top,
# the program's bar, then the help bar; each expanded bar rolls the ones below down.
# The first calls shoot each page; with no names, it clicks through to the program's
# settings alone.
pages() {
  click 150 28        # "Кеструн": the list of resets
  [ $# -eq 0 ] || shot statistics
  click 100 85        # its "Настройки": the watchdog's settings
  [ $# -eq 0 ] || shot device-settings
  click 150 131       # "Версия программы 3.5.3.0": the ping page
  [ $# -eq 0 ] || shot ping
  click 100 130       # "Видеоадаптеры"
  [ $# -eq 0 ] || shot adapters
  click 100 155       # its "Настройки": the program's settings
}
pages shoot
shot program-settings
click 150 225       # "Информация по настройке": the first help page
shot help

# One GPU gone: the countdown window opens over the main window.
ctl gpu-remove "$lost_gpu" >/dev/null
countdown=$(xdotool search --sync --onlyvisible --name '^Замечено  отключение видеоадаптеров$' | head -n1)
xdotool windowactivate --sync "$countdown"
sleep 1.5  # a few ticks of the bar
shot countdown
xdotool key --window "$countdown" Escape

# The window in English, for a user whose locale is English: the program's settings.
# The GPU is back, so that no countdown opens at start.
ctl gpu-add vendor=1002 device=731f >/dev/null
kill "$program"
wait "$program" || true
localedef -i en_US -f UTF-8 "$work/locales/en_US.UTF-8"
start_program LC_ALL=en_US.UTF-8 LOCPATH="$work/locales"
pages
shot program-settings-en
