#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests
# through ctest, then the page tests (unit and browser) on Node.js.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd "${ORVIX_BUILD:-build}" && ctest --output-on-failure -j2)
(cd tests/pages && ORVIX_BUILD="$PWD/../../${ORVIX_BUILD:-build}" npm test)
