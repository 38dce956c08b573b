#!/usr/bin/env bash
# Installs what the named groups need, from Debian's packages and the npm
# registry; each command asks for the groups it uses. Safe to run again: it
# fetches package lists only when something is missing.
#   scripts/install-deps.sh GROUP...
# Groups:
#   run       building and running the programs
#   test      the C++ tests, the desktop tests and the page tests
#   fuzz      the sanitizer build and the fuzz targets
#   windows   the Windows build and its tests under Wine
#   package   the Debian package and its checks
#   bench     the desktop benchmark
set -euo pipefail
cd "$(dirname "$0")/.."

group() {
  case $1 in
    run)
      # The compilers, the linker and the assembler that takes in the helper payload.
      echo build-essential cmake pkg-config ccache nlohmann-json3-dev libcurl4-openssl-dev
      # The node's history, kept in an embedded database.
      echo libsqlite3-dev
      # The window shell, its web view and the tray icon.
      echo libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
      # The installed icons are drawn from the mark when the build is configured.
      echo librsvg2-bin
      # scripts/run.sh asks the display whether it takes windows.
      echo xdotool
      ;;
    test)
      echo libgtest-dev libgmock-dev libbenchmark-dev clang-format
      # The desktop tests: an X server, a private bus, the accessibility tree,
      # keyboard and mouse, the clipboard, a real panel's tray, a notification
      # server, screenshots.
      echo xvfb dbus at-spi2-core libatspi2.0-dev xclip xfce4-panel dunst imagemagick
      # The same window under a Wayland compositor, headless, with its screenshot
      # client; the desktop entry's check.
      echo weston desktop-file-utils
      # The page tests' browser and what runs them.
      echo chromium
      command -v node >/dev/null && command -v npm >/dev/null || echo nodejs npm
      ;;
    fuzz) echo clang libclang-rt-14-dev ;;
    # mingw-w64, Wine, GoogleTest's source, apt-get source for curl's and
    # SQLite's, and tclsh, with which SQLite's source makes its amalgamation.
    windows) echo g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev tcl ;;
    # dpkg-shlibdeps, which the package's dependencies come from, is in
    # dpkg-dev, which build-essential brings.
    package) echo desktop-file-utils appstream lintian fakeroot ;;
    # The desktop benchmark counts the programs' timed wake-ups.
    bench) echo strace ;;
    *)
      echo "install-deps.sh: no group $1 (run, test, fuzz, windows, package, bench)" >&2
      return 2
      ;;
  esac
}
wants() {
  local g
  for g in "${@:2}"; do [[ $g == "$1" ]] && return 0; done
  return 1
}

(($#)) || set -- run
packages=()
for g in "$@"; do
  list=$(group "$g")
  # shellcheck disable=SC2206 # one package a word
  packages+=($list)
done

# A desktop user runs everything else as themselves; only this needs root.
sudo=()
((EUID == 0)) || sudo=(sudo)

# The Windows build takes libcurl and SQLite from Debian's source packages: a
# deb-src entry beside each deb entry of Debian's own archive.
sources=()
if wants windows "$@" &&
  ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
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
if wants test "$@" && { [ ! -d tests/pages/node_modules ] ||
  [ tests/pages/package-lock.json -nt tests/pages/node_modules/.package-lock.json ]; }; then
  (cd tests/pages && npm ci --no-audit --no-fund)
fi
