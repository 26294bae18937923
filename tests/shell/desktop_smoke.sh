#!/usr/bin/env bash
# Desktop smoke test, run inside xvfb-run: the real program opens its windows, the main
# window's page completes a command round trip, a screenshot goes under the build tree, and a
# second start hands over to the first copy and ends, leaving one process. With "bus" as the
# second argument the session bus carries the hand-over (run it under dbus-run-session);
# otherwise the socket in the data folder does.
set -uo pipefail
build=$1
guard=${2:-socket}
exe="$build/bin/vellora"
work=$(mktemp -d "$build/test-tmp/desktop-XXXXXX")
export HOME="$work/home" WEBKIT_DISABLE_COMPOSITING_MODE=1 ASAN_OPTIONS=detect_leaks=0
unset XDG_DATA_HOME WAYLAND_DISPLAY
# Without the bus: an address nothing listens on, as an unset one lets GLib start a bus of its
# own through dbus-launch where dbus-x11 is installed.
[ "$guard" = bus ] || export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vellora-no-bus
mkdir -p "$HOME"

fail() {
  echo "desktop smoke: $*" >&2
  echo "--- the program's standard error:" >&2
  cat "$work/first.err" >&2
  [ -n "${first:-}" ] && kill -KILL "$first" 2>/dev/null
  exit 1
}

# shellcheck source=tests/shell/wait_until.sh
source "$(dirname "$0")/wait_until.sh"

main_window_viewable() {
  xwininfo -name Vellora 2>/dev/null | grep -q "Map State: IsViewable"
}

# Copies of the program running with this test's HOME (other tests may run their own).
copies() {
  local n=0 pid
  for pid in $(pgrep -f "^$exe\$"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && n=$((n + 1))
  done
  echo $n
}

: >"$work/first.err"
started=$SECONDS
"$exe" >"$work/first.out" 2>"$work/first.err" &
first=$!

wait_until 90 grep -q "the main window's page is connected" "$work/first.err" ||
  fail "the main window's page never answered a command"
wait_until 10 main_window_viewable || fail "the main window is not on screen"
xwininfo -root -tree | grep -q '"Vellora Assistant"' || fail "the assistant window was not created"
# The whole main window fits on the screen, whatever size the screen has.
size_of() { xwininfo "$@" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
read -r screen_w screen_h <<<"$(size_of -root)"
read -r window_w window_h <<<"$(size_of -name Vellora)"
[ "$window_w" -le "$screen_w" ] && [ "$window_h" -le "$screen_h" ] ||
  fail "the main window (${window_w}x${window_h}) is larger than the screen (${screen_w}x${screen_h})"
[ -f "$HOME/.local/share/app.vellora.desktop/index.sqlite" ] || fail "no catalogue in the data folder"

# A screenshot for people to look at, once the page has settled (two equal captures).
mkdir -p "$build/screenshots"
previous=""
for _ in $(seq 1 20); do
  sleep 0.3
  import -silent -window root "$work/shot.png" 2>/dev/null || continue
  sum=$(md5sum <"$work/shot.png")
  [ "$sum" = "$previous" ] && break
  previous=$sum
done
cp "$work/shot.png" "$build/screenshots/desktop-smoke-$guard.png" 2>/dev/null

# A second start hands over and ends; the first copy keeps running with its main window shown.
timeout 20 "$exe" >"$work/second.out" 2>"$work/second.err"
status=$?
[ $status -eq 0 ] || fail "the second start ended with $status: $(cat "$work/second.err")"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"
count=$(copies)
[ "$count" = "1" ] || fail "expected one running copy, found $count"
main_window_viewable || fail "the main window is not shown after the second start"

# The program stays up, with no sanitizer report, at least 30 s after it started (WebKit frees
# its first JavaScript contexts after about 12 s).
while [ $SECONDS -lt $((started + 30)) ]; do
  kill -0 "$first" 2>/dev/null || fail "the program ended on its own"
  sleep 1
done
kill -0 "$first" 2>/dev/null || fail "the program ended on its own"

kill -TERM "$first"
wait "$first"
status=$?
[ $status -eq 0 ] || fail "the program ended with $status after SIGTERM"
if grep -qE "runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$work/first.err" "$work/second.err"; then
  fail "a sanitizer reported a fault"
fi
rm -rf "$work"
echo "desktop smoke: ok (screenshot: $build/screenshots/desktop-smoke-$guard.png)"
