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
  # The Windows build and its tests: mingw-w64, Wine, and apt-get source.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev
  # A notification server for the desktop tests' notifications.
  dunst
)
# The Debian package: icons drawn from the mark, and the package's checkers.
packages+=(librsvg2-bin desktop-file-utils appstream lintian dpkg-dev fakeroot)
# The desktop benchmark counts the programs' timed wake-ups.
packages+=(strace)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# A desktop user runs everything else as themselves; only this needs root.
sudo=()
((EUID == 0)) || sudo=(sudo)

# The Windows build takes libcurl from Debian's curl source package: a deb-src
# entry beside each deb entry of Debian's own archive.
sources=()
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo[@]}" tee /etc/apt/sources.list.d/orvix-deb-src.sources >/dev/null
  elif grep -qs '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo[@]}" tee /etc/apt/sources.list.d/orvix-deb-src.list >/dev/null
  fi
  sources=(added)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || ((${#sources[@]})); then
  "${sudo[@]}" apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests' packages, as the lock file pins them.
if [ ! -d tests/pages/node_modules ] || [ tests/pages/package-lock.json -nt tests/pages/node_modules/.package-lock.json ]; then
  (cd tests/pages && npm ci --no-audit --no-fund)
fi
