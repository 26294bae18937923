#!/usr/bin/env bash
# The launcher without a display: help and unknown options are answered with the usage, and a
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
  "--serve --port|2|err|--port needs a port number"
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
exit $failed
