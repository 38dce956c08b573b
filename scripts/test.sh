#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests
# through ctest, again built with AddressSanitizer and UBSan, each fuzz
# target briefly, then the page tests (unit and browser) on Node.js, then
# the Windows build's C++ tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd "${ORVIX_BUILD:-build}" && ctest --output-on-failure -j2)

# A memory fault or undefined behaviour fails the run, not only a wrong result.
asan=${ORVIX_ASAN_BUILD:-build-asan}
ORVIX_BUILD=$asan scripts/build.sh -DORVIX_SANITIZE=address,undefined -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
(cd "$asan" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j2)
scripts/fuzz.sh 10

(cd tests/pages && ORVIX_BUILD="$PWD/../../${ORVIX_BUILD:-build}" npm test)

scripts/test-windows.sh
