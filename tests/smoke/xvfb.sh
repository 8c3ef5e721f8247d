# Sourced by the smoke scripts. start_xvfb WORK GEOMETRY starts a private Xvfb on a display
# it picks itself and exports DISPLAY once a client gets through. The server must not
# reset when its last client leaves: a reset refuses connections for a moment, and the
# scripts' clients (xdpyinfo, the benchmark run) come and go. A server that never answers
# is replaced. Sets $xvfb to the server's pid.
start_xvfb() {
  local work=$1 geometry=$2 attempt display
  for attempt in 1 2 3; do
    rm -f "$work/display"
    exec 3> "$work/display"
    Xvfb -displayfd 3 -noreset -screen 0 "$geometry" -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    exec 3>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    display=$(tr -d '[:space:]' < "$work/display")
    if [ -n "$display" ]; then
      for _ in $(seq 50); do
        if xdpyinfo -display ":$display" > /dev/null 2>&1; then
          export DISPLAY=":$display"
          return 0
        fi
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
      done
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  done
  echo "no private Xvfb answered:"
  cat "$work/xvfb.log"
  return 1
}
