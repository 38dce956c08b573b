#!/usr/bin/env bash
# Builds the Debian package from a configured and built build folder, then
# checks what it holds and what Debian's checkers say of it.
#   tests/package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/orvix-node_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expected=(
  /usr/bin/orvix-node
  /usr/lib/orvix-node/web-process/liborvix-web-process.so
  /usr/share/applications/org.orvix.Node.desktop
  /usr/share/metainfo/org.orvix.Node.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/org.orvix.Node.svg
  /usr/share/man/man1/orvix-node.1.gz
  /usr/share/doc/orvix-node/copyright
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/org.orvix.Node.png")
done
for f in "${expected[@]}"; do grep -qx "$f" "$work/files" || fail "the package lacks $f"; done
if grep -E 'orvix-node-setup|orvix-helper|orvix-devserve|probe' "$work/files"; then
  fail "the package holds more than the app build"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
    fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root"
entry="$work/root/usr/share/applications/org.orvix.Node.desktop"
desktop-file-validate "$entry"
# Open and Quit, which launchers show on a right click: the way to quit where no tray shows.
grep -qx 'Actions=Open;Quit;' "$entry" || fail "the desktop entry lacks its actions"
for action in Open Quit; do
  flag=--$(tr '[:upper:]' '[:lower:]' <<<"$action")
  sed -n "/^\[Desktop Action $action\]/,/^\[/p" "$entry" | grep -qx "Exec=orvix-node $flag" ||
    fail "the desktop action $action does not run orvix-node $flag"
done
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.orvix.Node.metainfo.xml"
# A PNG's width and height are the two big-endian words after its signature and chunk head.
for size in 16 22 24 32 48 64 128 256; do
  png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/org.orvix.Node.png"
  read -r w h <<<"$(od -An -j16 -N8 -tx1 "$png" | tr -d ' \n' | sed -E 's/(.{8})(.{8})/\1 \2/')"
  (( 16#$w == size && 16#$h == size )) || fail "the ${size}px icon is $((16#$w))x$((16#$h))"
done

# Errors and warnings fail; what remains is overridden in the tree with a reason.
status=0
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian" || true
((status == 0)) || fail "lintian"

# A plain install lays both programs, the setup build too.
cmake --install "$build" --prefix "$work/inst" >/dev/null
for f in bin/orvix-node bin/orvix-node-setup share/applications/org.orvix.Node.desktop \
  lib/orvix-node/web-process/liborvix-web-process.so; do
  [ -e "$work/inst/$f" ] || fail "cmake --install did not lay $f"
done
echo "package: $(basename "$deb"), Depends: $depends"
