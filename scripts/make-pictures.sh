#!/bin/bash
# Draws the cart browser's toolbar and arrow button pictures and the icons
# of the feed and history windows (PNG) with ImageMagick into
# server/nrserver/pictures/ (the icons into its windows/ folder). The PNG files are kept in the
# source tree; run this again only to change a picture.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/server/nrserver/pictures"
mkdir -p "$out"

draw() {  # name size drawing...
  local name=$1 size=$2
  shift 2
  convert -size "${size}x${size}" xc:none "$@" "PNG32:$out/$name.png"
}

# Toolbar, 20 x 20.
draw Select 20 -stroke '#107010' -strokewidth 3 -fill none -draw "polyline 3,10 8,15 17,4"
draw Play 20 -stroke '#0a500a' -strokewidth 1 -fill '#20a020' -draw "polygon 5,3 17,10 5,17"
draw Jump 20 -stroke '#103080' -strokewidth 2 -fill none -draw "arc 3,5 15,19 180,360" \
  -fill '#103080' -stroke none -draw "polygon 11,9 19,9 15,15" \
  -stroke '#103080' -strokewidth 1 -draw "line 2,17 6,17"
draw Find 20 -stroke '#303030' -strokewidth 2 -fill '#c8e0ff' -draw "circle 8,8 8,2" \
  -strokewidth 3 -draw "line 12,12 18,18"
draw Move 20 -stroke '#505050' -strokewidth 1 -fill '#f0e0a0' -draw "rectangle 1,6 8,16" \
  -stroke none -fill '#c04000' -draw "polygon 9,9 14,9 14,5 19,11 14,17 14,13 9,13"
draw Copy 20 -stroke '#404040' -strokewidth 1 -fill '#ffffff' -draw "rectangle 2,2 11,13" \
  -fill '#e0e8ff' -draw "rectangle 7,7 17,18"
draw Edit 20 -stroke '#603000' -strokewidth 1 -fill '#f0c040' -draw "polygon 13,2 18,7 7,18 2,18 2,13" \
  -fill '#603000' -draw "polygon 2,13 7,18 2,18"
draw Delete 20 -stroke '#c01010' -strokewidth 3 -draw "line 4,4 16,16" -draw "line 16,4 4,16"

# Arrow buttons, 24 x 24.
draw LineUp 24 -fill '#000000' -draw "polygon 12,6 20,17 4,17"
draw LineDown 24 -fill '#000000' -draw "polygon 4,7 20,7 12,18"
draw PageUp 24 -fill '#000000' -draw "polygon 12,2 20,11 4,11" -draw "polygon 12,11 20,20 4,20"
draw PageDown 24 -fill '#000000' -draw "polygon 4,4 20,4 12,13" -draw "polygon 4,13 20,13 12,22"

# Window icons, 32 x 32: a feed window is a wire sheet with a sound wave, the
# history window a sheet of lines with a clock.
mkdir -p "$out/windows"
draw windows/FeedWindow 32 -stroke '#404040' -strokewidth 1 -fill '#ffffff' -draw "rectangle 3,2 22,29" \
  -stroke '#305080' -strokewidth 2 -draw "line 6,7 19,7" -draw "line 6,12 19,12" -draw "line 6,17 15,17" \
  -draw "line 6,22 12,22" \
  -stroke '#c02020' -strokewidth 2 -fill none -draw "polyline 15,25 18,19 21,29 24,14 27,27 30,21"
draw windows/HistoryWindow 32 -stroke '#404040' -strokewidth 1 -fill '#fff8e0' -draw "rectangle 2,2 21,29" \
  -stroke '#806020' -strokewidth 2 -draw "line 5,7 18,7" -draw "line 5,12 18,12" -draw "line 5,17 13,17" \
  -stroke '#203060' -strokewidth 2 -fill '#e0ecff' -draw "circle 22,22 22,13" \
  -strokewidth 2 -draw "line 22,22 22,16" -draw "line 22,22 26,24"
