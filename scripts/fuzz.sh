#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (or $ORVIX_FUZZ_BUILD)
# and runs each for SECONDS (default 10) on its seed corpus in tests/fuzz/corpus.
# New inputs go to a scratch folder; an input that breaks a target is kept
# in the build folder's findings/ and fails the script. Extra arguments go to
# every fuzzer (such as -runs=N).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
dir=${ORVIX_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target orvix-fuzzers
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/findings"
failed=0
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  mkdir -p "$scratch/$name"
  log="$dir/findings/$name.log"
  if "$dir/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$name-" "$@" "$scratch/$name" "$corpus" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
  else
    failed=1
    echo "fuzz $name: FAILED, the log follows"
    tail -n 60 "$log"
  fi
done
exit "$failed"
