#!/usr/bin/env bash
# Configures and builds into build/ (or $ORVIX_BUILD). Arguments go to cmake;
# after a "--", the targets to build instead of all of them:
#   scripts/build.sh -DBUILD_TESTING=OFF -- orvix-node orvix-helper-sim
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ORVIX_BUILD:-build}
options=() targets=()
while (($#)) && [[ $1 != -- ]]; do
  options+=("$1")
  shift
done
(($#)) && shift
targets=("$@")
# A build folder that is there already configures itself anew when its
# CMake files change; asking cmake again costs seconds on every run.
if ((${#options[@]})) || [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
