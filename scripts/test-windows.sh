#!/usr/bin/env bash
# Cross-builds the Windows target into build-windows/ (or $ORVIX_WINDOWS_BUILD)
# and runs its C++ tests under Wine, in a Wine prefix of the build's own.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ORVIX_WINDOWS_BUILD:-build-windows}
ORVIX_BUILD=$dir scripts/build.sh -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DORVIX_WERROR=ON
# The programs are signed as a release is signed, with a throw-away
# certificate; the tests below run them signed.
tests/windows_signing_test.sh "$dir"
tests/windows_imports_test.sh "$dir"

export WINEPREFIX=$PWD/$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names files on the Unix side in the locale's character set, and the
# tests make files with names beyond ASCII: a root shell may have no locale.
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY

# Windows on a screen of the tests' own: Wine's X11 driver draws the
# programs' windows, dialogs and its own tray on an Xvfb server, which picks
# a free display number itself (other X servers may run beside it).
shown=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$shown" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$shown" ] && break; sleep 0.1; done
[ -s "$shown" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$shown")
rm -f "$shown"
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
# A server that outlives each test: ctest would otherwise wait for the one
# that the first test starts, and every test would pay for a new one. It
# starts first: one that wineboot left running refuses to become lasting.
# It needs the prefix folder to exist, which a fresh build lacks.
wineserver -k 2>/dev/null || true
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# The X11 driver, also in a prefix an earlier run left set to another. The
# desktop process that a fresh prefix started may still have the old driver,
# so the server and Wine's own processes start anew once the driver is set,
# again with their output away from ctest's pipes.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
wineserver -k
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1
# The programs under test find the tests' stand-in WebView2 runtime.
scripts/stand-in-runtime.sh add "$dir"
# Now and then a test process under Wine fails before it runs at all (seen:
# 0.02 s, no output at all, passing on every run after), so a failed test
# gets one more run; one that fails twice fails the stage, and the log keeps
# the first failure's output.
(cd "$dir" && ctest --output-on-failure -j2 --repeat until-pass:2 "$@")
