#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as
# errors, and runs the tests, stage by stage, each saying how long it took.
#   scripts/test.sh          the everyday run: the build, the C++ and desktop
#                            tests, the page tests
#   scripts/test.sh --all    adds the Debian package's checks, the C++ tests
#                            built with AddressSanitizer and UBSan, each fuzz
#                            target briefly, and the Windows build's C++ tests
#                            under Wine (what CI runs)
set -euo pipefail
cd "$(dirname "$0")/.."
all=false
case ${1:-} in
  "") ;;
  --all) all=true ;;
  *)
    echo "usage: scripts/test.sh [--all]" >&2
    exit 2
    ;;
esac
build=${ORVIX_BUILD:-build}
asan=${ORVIX_ASAN_BUILD:-build-asan}

times=()
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "==== $name"
  if ! "$@"; then
    echo "==== $name: FAILED after $((SECONDS - start)) s"
    return 1
  fi
  times+=("$(printf '%-12s %5d s' "$name" $((SECONDS - start)))")
  echo "==== $name: $((SECONDS - start)) s"
}
summary() {
  echo "==== stage times (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '  %s\n' "${times[@]}"
}
trap summary EXIT

# The programs the tests start are what the two test programs depend on.
cxx_tests() {
  (cd "$1" && ctest --output-on-failure -j2 -LE package)
}
pages() {
  (cd tests/pages && ORVIX_BUILD="$PWD/../../$build" npm test)
}
# The page tests need nothing of the C++ and desktop tests, most of which
# wait on the desktop one at a time, so the two run side by side, each on a
# core; the page tests' output is held and shown after the C++ tests' own.
tests_side_by_side() {
  local log=$build/pages.log rc=0 began=$SECONDS
  mkdir -p "$build"
  rm -f "$log.end"
  (
    start=$SECONDS
    status=0
    pages || status=$?
    echo "$status $((SECONDS - start))" >"$log.end"
    exit "$status"
  ) >"$log" 2>&1 &
  local beside=$!
  stage c++ cxx_tests "$build" || rc=1
  wait "$beside" || true
  echo "==== pages (beside c++)"
  cat "$log"
  local status=1 seconds=$((SECONDS - began))
  [ -f "$log.end" ] && read -r status seconds <"$log.end"
  if ((status != 0)); then
    echo "==== pages: FAILED after $seconds s"
    return 1
  fi
  times+=("$(printf '%-12s %5d s' pages "$seconds")")
  echo "==== pages: $seconds s"
  return $rc
}
# A memory fault or undefined behaviour fails the run, not only a wrong result.
sanitized() {
  ORVIX_BUILD=$asan scripts/build.sh -DBUILD_TESTING=ON -DORVIX_WERROR=ON \
    -DORVIX_SANITIZE=address,undefined -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -- orvix-tests orvix-desktop-tests &&
    (cd "$asan" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j2)
}
# What the everyday run does not build: the package's files and the benchmarks.
package() {
  scripts/build.sh && (cd "$build" && ctest --output-on-failure -L package)
}

groups=(run test)
$all && groups+=(fuzz windows package)
stage deps scripts/install-deps.sh "${groups[@]}"
stage format scripts/check-format.sh
stage build scripts/build.sh -DBUILD_TESTING=ON -DORVIX_WERROR=ON -- orvix-tests orvix-desktop-tests
tests_side_by_side
if $all; then
  stage package package
  stage sanitizers sanitized
  stage fuzz scripts/fuzz.sh 10
  stage windows scripts/test-windows.sh
fi
