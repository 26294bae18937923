#!/usr/bin/env bash
# `make run`'s script on a display without a session bus, inside xvfb-run: once the program has
# quit, nothing it started (a session bus, the accessibility bus) is left running.
set -uo pipefail
source_dir=$1
build=$2
work=$(mktemp -d "$build/test-tmp/run-XXXXXX")
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1
unset XDG_DATA_HOME WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
# Everything started from here carries this in its environment, daemons included.
export VELLORA_RUN_TEST_MARK="$work"

# Processes that carry the mark, as "pid name" lines: this script's own (itself, its subshells
# and what they run) aside.
marked() {
  local file pid parent
  # shellcheck disable=SC2013 # the names are /proc/PID/environ, without blanks
  for file in $(grep -lzxF "VELLORA_RUN_TEST_MARK=$work" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    parent=$(sed 's/.*) [A-Za-z] \([0-9]*\).*/\1/' "/proc/$pid/stat" 2>/dev/null)
    [ "$parent" = "$$" ] || [ "$parent" = "$BASHPID" ] && continue
    echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

fail() {
  echo "run without a session bus: $*" >&2
  echo "--- standard error:" >&2
  cat "$work/err" >&2
  marked | while read -r pid _; do kill -KILL "$pid" 2>/dev/null; done
  exit 1
}

# shellcheck source=tests/shell/wait_until.sh
source "$(dirname "$0")/wait_until.sh"

"$source_dir/scripts/run" "$build" >"$work/out" 2>"$work/err" &
run=$!
wait_until 90 grep -q "the main window's page is connected" "$work/err" ||
  fail "the main window's page never answered a command"
program=$(for pid in $(pgrep -x vellora-desktop); do
  grep -qzxF "VELLORA_RUN_TEST_MARK=$work" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
done | head -n 1)
[ -n "$program" ] || fail "the program is not running"
kill -TERM "$program"
wait "$run"
status=$?
[ $status -eq 0 ] || fail "make run's script ended with $status once the program quit"
nothing_left() { [ -z "$(marked)" ]; }
wait_until 10 nothing_left || fail "still running after the program quit: $(marked | tr '\n' ' ')"
rm -rf "$work"
echo "run without a session bus: ok"
