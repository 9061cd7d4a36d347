#!/usr/bin/env bash
# screenshots.sh [BUILD]: runs each program on a private virtual X display (Xvfb, no window
# manager), drives it through its main path with xdotool and saves a picture of its window:
#   wavefeed  streaming: Go pressed, the word count rising
#   levelset  a few channels set: sliders moved, a code typed, a milliampere range chosen
#   bitwatch  the port switched to output and a few lamps lit
#   cardscope beside wavefeed streaming: the eight cosines, triggered on DAC 0
#   cardscope-switches  bitwatch in input mode beside cardscope, whose switches drive the lines
#   cardscope-measure   cardscope stopped on a capture of wavefeed's stream: cursors and the
#                       measurement table
#   cardscope-porta     cardscope's Port A lanes: its switches flipped in turn, triggered on
#                       line 7
#   cardscope-calls     cardscope's Calls page beside wavefeed streaming: its calls as they come
# Writes docs/screenshots/PROGRAM.png. SCREENSHOTS_DIR=DIR writes elsewhere, and
# SCREENSHOTS_SCALE=2 runs the programs at a scale factor of 2 on a screen twice as large.
# Clicks go to the widgets' designed positions (in the window's own coordinates), so a layout
# change there needs a change here.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${SCREENSHOTS_DIR:-$root/docs/screenshots}
scale=${SCREENSHOTS_SCALE:-1}
[[ $scale =~ ^[1-9]$ ]] || { echo "SCREENSHOTS_SCALE must be a whole number 1-9" >&2; exit 2; }

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: run make deps (or apt-get install xvfb xdotool imagemagick)" >&2
    exit 1
  }
done
for p in wavefeed levelset bitwatch cardscope; do
  [[ -x $build/bin/$p ]] || { echo "$build/bin/$p is not built: run make build" >&2; exit 1; }
done
mkdir -p "$out"

tmp=$(mktemp -d)
chmod 700 "$tmp"
xvfb=
prog=
prog2=
stop() {
  for p in $prog2 $prog; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  [[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  prog='' prog2='' xvfb=''
}
# The programs of one picture share a card: a runtime folder (and so a shared card) of its own,
# and settings of their own (XDG_CONFIG_HOME), never the user's.
run_dir=$tmp
screen=1280x800
trap 'stop; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

# Starts program $1 on a fresh display and sets win to its window.
start() {
  local name=$1
  # Xvfb picks a free display number itself and writes it to fd 3: no race with other users.
  : >"$tmp/display"
  Xvfb -displayfd 3 -screen 0 "$((${screen%x*} * scale))x$((${screen#*x} * scale))x24" -nolisten tcp \
    3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.05; done
  [[ -s $tmp/display ]] || { echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
  DISPLAY=":$(head -1 "$tmp/display")"
  export DISPLAY

  # The default simulated cards and a fixed locale, so that the pictures do not depend on
  # whoever runs this.
  env -u VORLIX_SIM LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$run_dir" XDG_CONFIG_HOME="$run_dir/config" \
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$build/bin/$name" >"$tmp/$name.log" 2>&1 &
  prog=$!
  win=$(timeout 10 xdotool search --sync --onlyvisible --pid "$prog" 2>/dev/null | tail -1) || true
  [[ -n $win ]] || { echo "$name showed no window:" >&2; cat "$tmp/$name.log" >&2; exit 1; }
  sleep 0.5 # the first paint
}

# also NAME: starts a second program on the same display and card, moved to the top-left
# corner; sets first to the first program's window and win to this one's.
also() {
  local name=$1
  env -u VORLIX_SIM LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$run_dir" XDG_CONFIG_HOME="$run_dir/config" \
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$build/bin/$name" >"$tmp/$name.log" 2>&1 &
  prog2=$!
  first=$win
  win=$(timeout 10 xdotool search --sync --onlyvisible --pid "$prog2" 2>/dev/null | tail -1) || true
  [[ -n $win ]] || { echo "$name showed no window:" >&2; cat "$tmp/$name.log" >&2; exit 1; }
  xdotool windowmove "$win" 0 0
  sleep 0.5
}

# click X Y [BUTTON]: a click at a designed position in the window.
click() {
  xdotool mousemove --window "$win" "$(($1 * scale))" "$(($2 * scale))" click "${3:-1}"
  sleep 0.2
}

shot() {
  import -window "$win" "$out/$1.png"
  echo "saved $out/$1.png"
  stop
}

# wavefeed: Go sits at (251, 296), 80 by 24, in the 616 by 369 window (at the usual font).
start wavefeed
click 291 306
sleep 1 # the count rises while the stream runs
shot wavefeed

# levelset: frame k spans x = 104k .. 104k+103; in it the range list is centred at (50, 93),
# the counts box at (44, 131) and the slider's groove runs down x = 28 from y = 145 to 493.
# A middle click in a groove puts the slider right there; a left click pages.
frame() { echo $((104 * $1 + $2)); }
start levelset
click "$(frame 0 28)" 190 2                 # DAC 0 near the top of its scale
click "$(frame 1 28)" 430 2                 # DAC 1 low
click "$(frame 2 44)" 131                   # DAC 2: a code typed into the counts box
xdotool key ctrl+a type C000
click "$(frame 3 50)" 93                    # DAC 3: the 0-20mA range, two rows down
xdotool key Down Down Return
sleep 0.2
click "$(frame 3 28)" 260 2                 # then its slider
click "$(frame 4 44)" 131                   # DAC 4: the Up key steps the code
xdotool key Up Up Up
shot levelset

# bitwatch: switched to output, then a few lamps clicked. The Port A box starts at y = 41 (at the
# usual font); in it the Out button spans (8, 64) by (193, 24)
# and the lamp of bit b sits at x = 8 + 24 (7 - b), y = 32, 24 square.
lamp() { echo $((8 + 24 * (7 - $1) + 12)); }
start bitwatch
click 104 114                               # Out: Port A drives its lines
for bit in 7 5 2 0; do click "$(lamp "$bit")" 82; done # each click flips its bit
sleep 0.5 # a few polls show the lines
shot bitwatch

# cardscope beside wavefeed: wavefeed streams (Go at (291, 306)), cardscope on top shows the
# eight cosines, triggered on DAC 0, and the FIFO around its threshold.
run_dir=$tmp/pair1
mkdir -m 700 "$run_dir"
start wavefeed
click 291 306
also cardscope
sleep 3 # the FIFO chart fills a little
shot cardscope

# bitwatch in input mode beside cardscope, on a wider screen: cardscope's switches for lines
# 7, 5, 2 and 0 (its Port A box, switch b at x = 921 + 24 (7 - b), y = 467) flipped, and
# bitwatch's lamps following them.
run_dir=$tmp/pair2
mkdir -m 700 "$run_dir"
screen=1500x780
start bitwatch
also cardscope
xdotool windowmove "$first" 1262 380
switch() { echo $((921 + 24 * (7 - $1))); }
for line in 7 5 2 0; do click "$(switch "$line")" 467; done
sleep 0.5
import -window root "$out/cardscope-switches.png"
echo "saved $out/cardscope-switches.png"
stop

# cardscope's settings for a picture: KEY=VALUE lines of its [scope] group.
scope_settings() {
  mkdir -p "$run_dir/config/vorlix"
  { echo "[scope]"; printf '%s\n' "$@"; } >"$run_dir/config/vorlix/cardscope.ini"
}

# cardscope stopped (F5) on a capture of wavefeed's eight cosines at 10 ms/div: the time cursors
# a period of DAC 0 apart, level cursors on its peaks, and the measurement table.
run_dir=$tmp/pair3
mkdir -m 700 "$run_dir"
screen=1280x800
scope_settings timebase=9 timeCursors=true timeCursor\\0=0 timeCursor\\1=0.0256 \
  levelCursors=true levelCursor\\0=-5 levelCursor\\1=5 toolPage=2 "shown\\4=false" \
  "shown\\5=false" "shown\\6=false" "shown\\7=false"
start wavefeed
click 291 306
also cardscope
sleep 2
xdotool windowfocus "$win"; sleep 0.2; xdotool key F5
sleep 1
shot cardscope-measure

# cardscope's Port A lanes: its switches for lines 7, 5, 2 and 0 flipped one after another and
# back, at 200 ms/div, triggered in Normal mode on line 7 rising at a tenth of the screen.
run_dir=$tmp/pair4
mkdir -m 700 "$run_dir"
scope_settings timebase=13 triggerMode=1 triggerSource=15 triggerPosition=10 timeCursors=true \
  timeCursor\\0=0 timeCursor\\1=0.6
start wavefeed
click 291 306
also cardscope
switch() { echo $((921 + 24 * (7 - $1))); }
for line in 7 5 2 0 7 5 2 0; do click "$(switch "$line")" 467; sleep 0.1; done
sleep 2.5
shot cardscope-porta

# cardscope's Calls page (the fourth tool page) beside wavefeed streaming: wavefeed's start, its
# stream's bursts and interrupt waits as they come.
run_dir=$tmp/pair5
mkdir -m 700 "$run_dir"
scope_settings toolPage=3
start wavefeed
click 291 306
also cardscope
sleep 2
shot cardscope-calls
