#!/usr/bin/env bash
# Registers the tests' stand-in WebView2 runtime, built into BUILD (default
# build-windows/), in the Wine prefix $WINEPREFIX (default ~/.wine) as the
# runtime's installer registers an installed one: in the 32-bit view of the
# machine's keys. The Windows programs then find it as they find the real
# one. "remove" takes it out again, so that they find none.
#   scripts/stand-in-runtime.sh [add|remove] [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-add}
build=${2:-build-windows}
key='HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
case $action in
  add)
    runtime=$(ls -d "$PWD/$build"/stand-in-runtime/*/)
    runtime=${runtime%/}
    wine reg add "$key" /v EBWebView /t REG_SZ /d "$(winepath -w "$runtime")" /reg:32 /f >/dev/null 2>&1
    ;;
  remove)
    wine reg delete "$key" /reg:32 /f >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 [add|remove] [BUILD]" >&2
    exit 2
    ;;
esac
