#!/usr/bin/env bash
# Cross-builds the Windows target into build-windows/ (or $ORVIX_WINDOWS_BUILD)
# and runs its C++ tests under Wine, in a Wine prefix of the build's own.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ORVIX_WINDOWS_BUILD:-build-windows}
ORVIX_BUILD=$dir scripts/build.sh -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

export WINEPREFIX=$PWD/$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names files on the Unix side in the locale's character set, and the
# tests make files with names beyond ASCII: a root shell may have no locale.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k 2>/dev/null || true' EXIT
# A server that outlives each test: ctest would otherwise wait for the one
# that the first test starts, and every test would pay for a new one. It
# starts first: one that wineboot left running refuses to become lasting.
# It needs the prefix folder to exist, which a fresh build lacks.
wineserver -k 2>/dev/null || true
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# Windows without a screen: the message box's test finds and closes its box.
# The desktop process that a fresh prefix started still has the old driver,
# so the server and Wine's own processes start anew once the driver is set,
# again with their output away from ctest's pipes.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -k
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1
# The programs under test find the tests' stand-in WebView2 runtime.
scripts/stand-in-runtime.sh add "$dir"
(cd "$dir" && ctest --output-on-failure -j2 "$@")
