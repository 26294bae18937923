#!/usr/bin/env bash
# The floating assistant in the real program under Xvfb (1366x768) with a window manager, as a
# producer's desktop has one (it keeps windows on the screen while they change size): leaving
# for another program brings the dot to the screen's right edge, coming back hides it, the
# global shortcut toggles the pill, the panel is undecorated and kept above, and a file dragged
# from another program onto it is passed to its page as a drop. Screenshots of each mode go
# under the build tree.
set -uo pipefail
build=$1
source_helper=$2
window_manager=$3
exe="$build/bin/vellora"
work=$(mktemp -d "$build/test-tmp/assistant-XXXXXX")
# Each focus pass writes a line, so the test can wait until a pass has seen a change.
export HOME="$work/home" WEBKIT_DISABLE_COMPOSITING_MODE=1 ASAN_OPTIONS=detect_leaks=0 VELLORA_DEBUG_FOCUS=1
unset XDG_DATA_HOME WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$build/screenshots"

stop_all() {
  [ -n "${helper:-}" ] && kill -KILL "$helper" 2>/dev/null
  [ -n "${app:-}" ] && kill -KILL "$app" 2>/dev/null
  [ -n "${wm:-}" ] && kill -KILL "$wm" 2>/dev/null
}
fail() {
  echo "assistant desktop: $*" >&2
  echo "--- the program's standard error:" >&2
  cat "$work/app.err" >&2
  echo "--- the drag source's output:" >&2
  cat "$work/helper.out" >&2
  stop_all
  exit 1
}
# shellcheck source=tests/shell/wait_until.sh
source "$(dirname "$0")/wait_until.sh"

# Every X client gets a time limit: with a bad window id xwininfo waits for a click, and
# xdotool's --sync waits for as long as the focus doesn't arrive.
x() { timeout 10 "$@"; }
# The id of the first window whose line in the tree holds the text. The window manager makes
# and destroys frames while windows show and hide, so a walk of the tree can meet a window that
# has just gone; it is walked again then.
window_id() {
  local tree
  for _ in 1 2 3 4 5; do
    if tree=$(x xwininfo -root -tree 2>/dev/null); then
      awk -v text="$1" 'index($0, text) {print $1; exit}' <<<"$tree"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
panel_viewable() { x xwininfo -id "$panel" 2>/dev/null | grep -q "Map State: IsViewable"; }
panel_hidden() { ! panel_viewable; }
# "X Y W H" of the panel on the screen.
panel_frame() {
  x xwininfo -id "$panel" 2>/dev/null | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
panel_at() { [ "$(panel_frame)" = "$1" ]; }
# Presses the shortcut until the condition holds. On a heavily loaded machine a synthesized
# press is now and then not seen; one more press is allowed after three seconds.
press_shortcut_until() {
  x xdotool key --clearmodifiers ctrl+alt+space
  wait_until 3 "$@" && return 0
  echo "assistant desktop: pressing the shortcut again" >&2
  x xdotool key --clearmodifiers ctrl+alt+space
  wait_until 5 "$@"
}
# Waits for a focus pass, begun after this call, that saw the main window focused.
seen_in_main() {
  local from
  from=$(wc -l <"$work/app.err")
  wait_until 5 eval "tail -n +$((from + 1)) '$work/app.err' | grep -q 'focus: main=Ok(true)'"
}
# Once the page has settled (two equal captures), a screenshot for people to look at.
screenshot() {
  local previous="" sum
  for _ in $(seq 1 20); do
    sleep 0.3
    x import -silent -window root "$work/shot.png" 2>/dev/null || continue
    sum=$(md5sum <"$work/shot.png")
    [ "$sum" = "$previous" ] && break
    previous=$sum
  done
  cp "$work/shot.png" "$build/screenshots/assistant-$1.png"
}

"$window_manager" --sm-disable >"$work/wm.out" 2>&1 &
wm=$!
wait_until 10 eval "x xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "the window manager never came up"

dropped="$work/Take 1 (ü).wav"
: >"$dropped"
: >"$work/app.err"
: >"$work/helper.out"
"$exe" >"$work/app.out" 2>"$work/app.err" &
app=$!
"$source_helper" "$dropped" >"$work/helper.out" 2>&1 &
helper=$!

wait_until 90 grep -q "the assistant window's page is connected\|the main window's page is connected" "$work/app.err" ||
  fail "no page answered a command"
wait_until 10 grep -q ready "$work/helper.out" || fail "the drag source never came up"
# The windows keep their ids for the program's life; only their frames come and go.
panel="" main="" other=""
find_windows() {
  panel=$(window_id '"Vellora Assistant"') && main=$(window_id '"Vellora": (') &&
    other=$(window_id '"drag source"') && [ -n "$panel" ] && [ -n "$main" ] && [ -n "$other" ]
}
wait_until 10 find_windows || fail "the windows were not all found: panel '$panel', main '$main', other program '$other'"

# The producer works in the main window: no panel.
x xdotool windowfocus --sync "$main" || fail "could not focus the main window"
seen_in_main || fail "no focus pass saw the main window focused"
panel_hidden || fail "the panel shows while the main window has the focus"

# Leaving for another program brings the dot, flush with the right edge, 88 px from the top.
x xdotool windowfocus --sync "$other" || fail "could not focus the other program"
wait_until 5 panel_viewable || fail "leaving the main window did not bring the dot"
wait_until 3 panel_at "1332 88 34 56" || fail "the dot is at $(panel_frame), not 1332 88 34 56"
props=$(x xprop -id "$panel")
grep -q "_NET_WM_STATE_ABOVE" <<<"$props" || fail "the panel is not kept above: $props"
grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<<"$props" || fail "the panel is in the task bar: $props"
# Motif hints: flags, functions, decorations; decorations given (flag 2) and none.
read -r flags _ decorations _ < <(sed -n 's/^_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = //p' <<<"$props" | tr -d ',')
[ -n "${flags:-}" ] && (((flags & 2) != 0)) && [ "$((decorations))" -eq 0 ] || fail "the panel is decorated: $props"
screenshot dot

# Coming back hides it.
x xdotool windowfocus --sync "$main"
wait_until 5 panel_hidden || fail "coming back to the main window left the dot up"
seen_in_main || fail "no focus pass saw the main window focused"

# With another program in front, the shortcut shows the pill, and hides it again.
x xdotool windowfocus --sync "$other"
wait_until 5 panel_viewable || fail "the dot did not come back"
# The pointer rests on the other program, as it would on the DAW: with no window manager, X
# hands the focus to the window under the pointer while the shortcut's key grab is active.
x xdotool mousemove --sync 200 360
press_shortcut_until panel_hidden || fail "the shortcut did not hide the shown panel"
press_shortcut_until panel_viewable || fail "the shortcut did not show the pill"
wait_until 3 panel_at "982 88 372 72" || fail "the pill is at $(panel_frame), not 982 88 372 72"
# The pointer rests on the pill while the screenshot settles: on a loaded machine that can take
# longer than the pill waits unused before it tucks into the dot.
x xdotool mousemove --sync 1160 120
screenshot pill
panel_at "982 88 372 72" || fail "the pill tucked away with the pointer on it: $(panel_frame)"

# A file dragged from the other program onto the pill reaches its page as a drop.
# Without a window manager nothing raises the other program over the main window.
x xdotool windowraise "$other"
# GTK starts a drag only after it has seen the pointer over the source and the button down.
x xdotool mousemove --sync 200 360
sleep 0.2
x xdotool mousedown 1
sleep 0.2
for x in 220 300 500 800 990 1100 1150 1160; do
  x xdotool mousemove --sync "$x" $((360 - (x - 200) * 240 / 960))
  sleep 0.1
done
x xdotool mousemove --sync 1160 120
# A page that opens the panel for a drag asks for it now: the window is then the panel's size,
# at the same place; no other size is right.
sleep 1.5
case "$(panel_frame)" in
  "982 88 372 72") ;;
  "982 88 372 600") screenshot panel ;;
  *) fail "while a file is dragged over it the panel is at $(panel_frame)" ;;
esac
x xdotool mouseup 1
wait_until 10 grep -q "1 file dropped on the assistant window: $dropped" "$work/app.err" ||
  fail "the drop did not reach the assistant window"
wait_until 5 grep -q "drag ended" "$work/helper.out" || fail "the drag never ended"
grep -q "drag failed" "$work/helper.out" && fail "the assistant window refused the drop"

# Tucked away from the panel by its own button, the dot goes where leaving the app puts it.
if ! panel_at "982 88 372 600"; then
  x xdotool mousemove --sync 1319 124 click 1
  wait_until 5 panel_at "982 88 372 600" || fail "the pill's expand button did not open the panel: $(panel_frame)"
fi
# The panel's "Hide to the screen edge" button, at the right of its head.
x xdotool mousemove --sync 1315 129 click 1
wait_until 5 panel_at "1332 88 34 56" || fail "the dot tucked away from the panel is at $(panel_frame), not 1332 88 34 56"
screenshot dot-tucked

kill -TERM "$app"
wait "$app"
status=$?
[ $status -eq 0 ] || fail "the program ended with $status after SIGTERM"
kill -TERM "$helper" 2>/dev/null
kill -TERM "$wm" 2>/dev/null
if grep -qE "runtime error:|ERROR: AddressSanitizer" "$work/app.err"; then
  fail "a sanitizer reported a fault"
fi
rm -rf "$work"
echo "assistant desktop: ok (screenshots: $build/screenshots/assistant-*.png)"
