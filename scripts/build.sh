#!/usr/bin/env bash
# Configures and builds into build/ (or $ORVIX_BUILD); extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ORVIX_BUILD:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
