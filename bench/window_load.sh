#!/usr/bin/env bash
# The window's page requests under load, with figures: what the process holds
# while 100 requests wait on a stopped helper (a pool of 6 answers them), how
# many eventfds it makes per 100 answered requests, and what it holds after
# helpers that stall and are replaced. Runs on a private Xvfb display with a
# D-Bus session of its own; needs strace.
#
#   bench/window_load.sh [BUILD]      (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
if [[ "${ORVIX_LOAD_INSIDE:-}" != 1 ]]; then
  dir=$(mktemp -d)
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
  mkdir -m 700 "$dir/run"
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -u 3 display
  DISPLAY=":$display" XDG_RUNTIME_DIR="$dir/run" HOME="$dir" ORVIX_LOAD_INSIDE=1 ORVIX_LOAD_DIR="$dir" \
    dbus-run-session -- "$0" "$build"
  exit
fi

dir=$ORVIX_LOAD_DIR
sock=$dir/api.sock
sim=
window=
trap 'kill -CONT $sim 2>/dev/null; kill $sim $window 2>/dev/null; wait 2>/dev/null' EXIT
serve() {
  rm -f "$sock"
  "$build/orvix-helper-sim" serve "$sock" >>"$dir/sim.log" 2>&1 &
  sim=$!
  until [[ -S $sock ]]; do sleep 0.1; done
}
last() { grep '^threads' "$dir/window.log" | tail -n 1; }
field() { last | awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

serve
kill -STOP "$sim"
"$build/orvix-load-window" "$sock" 100 >"$dir/window.log" 2>&1 &
window=$!
until [[ "$(field running)" == 6 ]]; do sleep 0.5; done
sleep 5
echo "100 requests, helper stopped:  $(last)"
kill -CONT "$sim"
until (($(field answered) >= 100)); do sleep 0.5; done

# eventfds made while the next 500 requests are answered
from=$(field answered)
strace -f -qq -e trace=eventfd2 -p "$window" -o "$dir/strace.log" &
tracer=$!
sleep 2
from=$(field answered)
until (($(field answered) >= from + 500)); do sleep 0.5; done
to=$(field answered)
kill "$tracer"; wait "$tracer" 2>/dev/null || true
made=$(grep -c 'eventfd2(' "$dir/strace.log" || true)
echo "eventfds made: $made for $((to - from)) answered requests" \
     "($(awk -v m="$made" -v n="$((to - from))" 'BEGIN { printf "%.1f", 100 * m / n }') per 100)"

for _ in $(seq 20); do
  kill -STOP "$sim"; sleep 0.5
  kill -KILL "$sim"; wait "$sim" 2>/dev/null || true
  serve; sleep 1
done
from=$(field answered)
until (($(field answered) >= from + 300)); do sleep 0.5; done
echo "after 20 helper stalls and restarts: $(last)"
