#!/usr/bin/env bash
# Draws the tray icon's two badged looks from the plain mark, src/assets/tray.png:
# tray-warn.png (amber badge, "!") and tray-bad.png (red badge, "x"). The badge
# sits in the lower right corner, cut out of the mark with a clear ring so that
# it reads on light and dark panels alike; its glyph tells the two apart for
# those who do not see the colours. Run again whenever tray.png changes; the
# desktop tests check that the looks are the mark outside the badge.
set -euo pipefail
cd "$(dirname "$0")/../src/assets"
badge() {  # NAME COLOUR DRAW...
  local name=$1 colour=$2
  shift 2
  convert tray.png \( -size 64x64 xc:none -fill black -draw "circle 50,48 50,33" \) \
    -compose DstOut -composite -compose Over \
    -stroke none -fill "$colour" -draw "circle 50,48 50,36" "$@" -strip "tray-$name.png"
}
badge warn '#F29D12' -stroke white -strokewidth 4.5 -draw "line 50,40.5 50,48.5" \
  -stroke none -fill white -draw "circle 50,54.5 50,56.8"
badge bad '#E0304E' -stroke white -strokewidth 4.5 -draw "line 45.5,43.5 54.5,52.5" \
  -draw "line 54.5,43.5 45.5,52.5"
