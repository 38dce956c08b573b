#!/usr/bin/env bash
# Installs what is missing, builds, and runs the dashboard's pages against the
# simulated helper service: open the address it prints in a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
run=$(mktemp -d /tmp/orvix-demo-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$run"' EXIT
build/orvix-helper-sim serve "$run/api.sock" &
for _ in $(seq 100); do [ -S "$run/api.sock" ] && break; sleep 0.1; done
echo "the dashboard is at the address below (Ctrl-C ends it)"
ORVIX_HELPER_SOCK="$run/api.sock" XDG_CONFIG_HOME="$run/config" build/orvix-devserve --face dashboard
