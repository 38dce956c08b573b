#!/usr/bin/env bash
# Installs what is missing, builds, and runs the dashboard app against the
# simulated helper service: its window, and its tray icon with a live status
# line. Without a display it serves the dashboard's pages to a browser.
# It installs and builds only what it runs: no test is built.
#   scripts/run.sh             the History view starts empty and fills as it runs
#   scripts/run.sh --history   it starts with two simulated years
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# A build folder of its own would build everything a second time; the tests'
# build folder, once there, serves as it is.
first=()
[ -f build/CMakeCache.txt ] || first=(-DBUILD_TESTING=OFF)
fill=false
case ${1:-} in
  "") ;;
  --history) fill=true ;;
  *)
    echo "usage: scripts/run.sh [--history]" >&2
    exit 2
    ;;
esac
scripts/build.sh ${first[@]+"${first[@]}"} -- orvix-node orvix-node-setup orvix-helper-sim orvix-devserve \
  orvix-history-fill
run=$(mktemp -d /tmp/orvix-demo-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$run"' EXIT
trap 'exit 130' INT TERM  # so that Ctrl-C, too, goes through the clean-up above
build/orvix-helper-sim serve "$run/api.sock" &
for _ in $(seq 100); do [ -S "$run/api.sock" ] && break; sleep 0.1; done
# The demo's settings, start-at-log-in entry and history stay in its own folder.
export ORVIX_HELPER_SOCK="$run/api.sock" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data"
if $fill; then
  echo "filling the history with two simulated years..."
  build/orvix-history-fill >/dev/null
fi

if [ -z "${WAYLAND_DISPLAY:-}" ] && ! { [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; }; then
  echo "no display here, so the dashboard goes to a browser instead: open the address below (Ctrl-C ends it)"
  build/orvix-devserve --face dashboard --sample
  exit
fi
echo "the dashboard window and its tray icon are up; Quit in the tray menu or Ctrl-C ends them"
echo "the setup wizard: build/orvix-node-setup (it carries the simulated helper and asks for administrator rights)"
echo "the removal wizard: build/orvix-node --uninstall (it removes through the helper in /var/lib/orvix/helper)"
build/orvix-node
