#!/usr/bin/env bash
# Draws Jinglebay's artwork with ImageMagick into this folder: flat, light line icons on a
# transparent ground; the _hover twins take the accent colour. Run again after a change and
# commit the PNGs (the build does not run this script).
set -euo pipefail
cd "$(dirname "$0")"

light='#F2F2F2'
accent='#1ECE9A'

# draw NAME SIZE COLOUR PRIMITIVES...: one icon, antialiased, 8-bit RGBA.
draw() {
    local name=$1 size=$2 colour=$3
    shift 3
    convert -size "${size}x${size}" xc:none -stroke "$colour" -fill none -strokewidth 2 \
        -draw "stroke-linecap round stroke-linejoin round $*" \
        -define png:color-type=6 -strip "PNG32:${name}.png"
}

# pair NAME SIZE PRIMITIVES...: the icon and its hover twin.
pair() {
    local name=$1 size=$2
    shift 2
    draw "$name" "$size" "$light" "$@"
    draw "${name}_hover" "$size" "$accent" "$@"
}

# Title bar: minimise and close.
pair min 16 "line 3,8 13,8"
pair close 16 "line 4,4 12,12 line 12,4 4,12"
# Effect buttons: add to favourites, more actions.
pair add_comm 16 "circle 8,8 8,2 line 8,5 8,11 line 5,8 11,8"
draw more 16 "$light" "fill $light circle 3,8 3,9 circle 8,8 8,9 circle 13,8 13,9"
# Player bar: play, pause, stop.
pair play 24 "circle 12,12 12,2 polygon 10,8 10,16 16,12"
pair pause 24 "circle 12,12 12,2 line 10,8 10,16 line 14,8 14,16"
pair stop 24 "circle 12,12 12,2 rectangle 9,9 15,15"

# Hover twin of "more" has filled dots in the accent colour.
draw more_hover 16 "$accent" "fill $accent circle 3,8 3,9 circle 8,8 8,9 circle 13,8 13,9"

# Device list arrow and volume.
draw down 10 "$light" "polyline 2,3 5,6 8,3"
draw volume 16 "$light" "polygon 2,6 5,6 9,3 9,13 5,10 2,10 arc 8,4 14,12 -60,60"

# Shortcut check box: checked in the accent colour, unchecked as an outline.
convert -size 16x16 xc:none -stroke "$accent" -fill "$accent" -strokewidth 1 \
    -draw "roundrectangle 1,1 14,14 3,3" -stroke white -strokewidth 2 -fill none \
    -draw "stroke-linecap round stroke-linejoin round polyline 4,8 7,11 12,5" \
    -strip PNG32:shortcut_check.png
draw shortcut_uncheck 16 "$light" "stroke-width 1 roundrectangle 1,1 14,14 3,3"

# Tray menu: about and quit.
draw about 16 "$light" "circle 8,8 8,2 line 8,7.5 8,11.5 stroke none fill $light circle 8,4.8 8,5.9"
draw quit 16 "$light" "arc 2,2 14,14 -60,240 line 8,1 8,8"

# Tray icon: a rounded tile in the panel colour with a note in the accent colour.
convert -size 32x32 xc:none -fill '#2F455E' -stroke "$accent" -strokewidth 2 \
    -draw "roundrectangle 1,1 30,30 7,7" -fill "$accent" -stroke none \
    -draw "ellipse 12,22 4,3 0,360 ellipse 22,19 4,3 0,360" \
    -stroke "$accent" -strokewidth 2 -draw "line 15,22 15,8 line 25,19 25,6 line 15,8 25,6" \
    -strip PNG32:1.png
