#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages and the
# npm registry. Safe to run again: it fetches package lists only when
# something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang-format
  nlohmann-json3-dev libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb
  clang libclang-rt-14-dev
  # The desktop program: window shell, web view and tray icon.
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # The desktop tests: a private bus, the accessibility tree, keyboard and
  # mouse, the clipboard, a real panel's tray, screenshots.
  dbus at-spi2-core libatspi2.0-dev xdotool xclip xfce4-panel imagemagick
)
# The Debian package: icons drawn from the mark, and the package's checkers.
packages+=(librsvg2-bin desktop-file-utils appstream lintian dpkg-dev fakeroot)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  # A desktop user runs everything else as themselves; only this needs root.
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests' packages, as the lock file pins them.
if [ ! -d tests/pages/node_modules ] || [ tests/pages/package-lock.json -nt tests/pages/node_modules/.package-lock.json ]; then
  (cd tests/pages && npm ci --no-audit --no-fund)
fi
