#!/usr/bin/env bash
# The launcher without a display: help, unknown options and bad ports are answered with the usage, and a
# start without --serve says that serve mode opens the same interface in a browser, instead of
# failing inside the toolkit.
set -uo pipefail
exe=$1
build=$2
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d "$build/test-tmp/launcher-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# arguments | exit status | stream | text the stream must hold
cases=(
  "--help|0|out|--serve"
  "--help|0|out|--port N"
  "--help|0|out|--version"
  "--help|0|out|\`vellora --serve\` opens the same interface in a browser"
  "-h|0|out|usage: vellora"
  "--frobnicate|2|err|vellora: unknown option --frobnicate"
  "--frobnicate|2|err|--serve"
  "--serve --port|2|err|vellora: --port needs a number from 1 to 65535, or 0 for a free one"
  "--serve --port abc|2|err|vellora: --port needs a number from 1 to 65535, or 0 for a free one"
  "--serve --port 99999|2|err|vellora: --port needs a number from 1 to 65535, or 0 for a free one"
  "--serve --port -1|2|err|vellora: --port needs a number from 1 to 65535, or 0 for a free one"
  "--serve --port 99999|2|err|  --port N     with --serve, the port to listen on"
  "--port 8080|2|err|--port goes with --serve"
  "|1|err|\`vellora --serve\` opens the same interface in a browser"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args want stream text <<<"$c"
  # shellcheck disable=SC2086 # the arguments are words on purpose
  "$exe" $args >"$work/out" 2>"$work/err"
  got=$?
  if [ "$got" != "$want" ]; then
    echo "vellora $args: exit status $got, expected $want" >&2
    failed=1
  fi
  if ! grep -qF -- "$text" "$work/$stream"; then
    echo "vellora $args: standard $stream lacks \"$text\"; it said:" >&2
    cat "$work/$stream" >&2
    failed=1
  fi
  if grep -q "cannot open the display" "$work/out" "$work/err"; then
    echo "vellora $args: reached the toolkit" >&2
    failed=1
  fi
done
# Serve mode's program, started directly, answers a bad port as the launcher does, usage and all.
serve="$(dirname "$exe")/vellora-serve"
for port in abc 99999 -1 ""; do
  # shellcheck disable=SC2086 # an empty port is no argument at all
  "$serve" --serve --port $port >"$work/out" 2>"$work/err"
  got=$?
  # shellcheck disable=SC2086
  "$exe" --serve --port $port 2>"$work/launcher" >/dev/null
  if [ "$got" != 2 ] || ! cmp -s "$work/err" "$work/launcher"; then
    echo "vellora-serve --serve --port $port: exit status $got (expected 2) and said:" >&2
    cat "$work/err" >&2
    failed=1
  fi
done
exit $failed
