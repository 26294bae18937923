# Sourced by the shell tests. wait_until SECONDS COMMAND...: waits up to SECONDS for COMMAND to
# succeed, looking again every tenth of a second; fails once the time is up.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}
