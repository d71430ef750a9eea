#!/usr/bin/env bash
# Draws Tonalis's embedded pictures (client/Tonalis/Resources/img/) from plain shapes with
# ImageMagick. Our own simple drawings; run again after changing one, and commit the PNGs.
#   scripts/draw_tonalis_images.sh [OUTPUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/client/Tonalis/Resources/img}
mkdir -p "$out"

grey='#8E8D94'
white='#F2F2F2'
teal='#009798'

# A transparent canvas of WxH, the drawing primitives, the file name. No time stamps in the
# files, so drawing again gives the same bytes.
draw() {
    local size=$1 name=$2
    shift 2
    convert -size "$size" xc:none "$@" -strip -define png:exclude-chunks=date,time \
        "PNG32:$out/$name"
}

# --- program logo: a teal disc with a white note --------------------------------------------
draw 64x64 3.png -fill "$teal" -draw "circle 32,32 32,2" \
    -fill white -draw "ellipse 25,44 8,6 0,360" -draw "rectangle 31,14 35,44" \
    -draw "polygon 35,14 47,20 47,26 35,20"

# --- title bar buttons, 16x16: grey, white on hover ----------------------------------------
for state in "" _hover; do
    colour=$grey
    [ "$state" = _hover ] && colour=white
    draw 16x16 "home$state.png" -fill none -stroke "$colour" -strokewidth 1.5 \
        -draw "polyline 2,8 8,2.5 14,8" -draw "polyline 4,7 4,14 12,14 12,7" \
        -draw "line 7,14 7,10" -draw "line 9,14 9,10"
    draw 16x16 "top$state.png" -fill none -stroke "$colour" -strokewidth 1.5 \
        -draw "line 3,3 13,3" -draw "line 8,6 8,14" -draw "polyline 4.5,9.5 8,6 11.5,9.5"
    draw 16x16 "min$state.png" -fill none -stroke "$colour" -strokewidth 1.5 \
        -draw "line 3,8.5 13,8.5"
    draw 16x16 "close$state.png" -fill none -stroke "$colour" -strokewidth 1.5 \
        -draw "line 3.5,3.5 12.5,12.5" -draw "line 12.5,3.5 3.5,12.5"
done
draw 16x16 top_checked.png -fill none -stroke "$teal" -strokewidth 1.5 \
    -draw "line 3,3 13,3" -draw "line 8,6 8,14" -draw "polyline 4.5,9.5 8,6 11.5,9.5"

# --- check box indicators and plug-in status, 16x16 -----------------------------------------
draw 16x16 auto_check.png -fill "$teal" -stroke "$teal" -draw "roundrectangle 1,1 14,14 3,3" \
    -fill none -stroke white -strokewidth 2 -draw "polyline 4,8 7,11 12,5"
draw 16x16 auto_uncheck.png -fill none -stroke "$grey" -strokewidth 1.2 \
    -draw "roundrectangle 1.5,1.5 14.5,14.5 3,3"
draw 16x16 status_enable.png -fill '#3CC864' -draw "circle 8,8 8,2"
draw 16x16 status_disable.png -fill '#6E6E78' -draw "circle 8,8 8,2"

# --- message box headings, 167x89 -----------------------------------------------------------
draw 167x89 error_title.png -fill '#D03C3C' -draw "circle 83,44 83,8" \
    -fill white -draw "roundrectangle 79,20 87,54 3,3" -draw "circle 83,65 83,60"
draw 167x89 about_title.png -fill "$teal" -draw "circle 83,44 83,8" \
    -fill white -draw "circle 83,25 83,20" -draw "roundrectangle 79,34 87,68 3,3"

# --- tray menu icons, 16x16, on the menu's #2F455E: light colours, each at least 3:1 to it ---
draw 16x16 zoom.png -fill none -stroke '#F0B429' -strokewidth 1.8 -draw "circle 6.5,6.5 6.5,2" \
    -strokewidth 2.2 -draw "line 10,10 14,14"
draw 16x16 about.png -fill '#2EC4C5' -draw "circle 8,8 8,1" \
    -fill '#2F455E' -draw "circle 8,4.5 8,3.5" -draw "rectangle 7,7 9,12"
draw 16x16 quit.png -fill none -stroke '#FF7A7A' -strokewidth 1.8 \
    -draw "arc 2,3 14,15 -60,240" -draw "line 8,1.5 8,8"

# --- player icons, 32x32: a coloured tile with a plain shape each ---------------------------
tile() {
    local name=$1 colour=$2
    shift 2
    draw 32x32 "$name" -fill "$colour" -draw "roundrectangle 1,1 30,30 7,7" -fill white \
        -stroke none "$@"
}
tile kugou.png '#3F6FB5' -draw "circle 16,16 16,8"
tile qqmusic.png '#5A9E6F' -draw "polygon 9,23 16,8 23,23"
tile neteasemusic.png '#B5524A' -fill none -stroke white -strokewidth 3 -draw "circle 16,16 16,9"
tile quanmin.png '#C98A2E' -draw "polygon 16,7 18.5,13.5 25,13.5 19.8,17.8 21.8,24.5 16,20.5 10.2,24.5 12.2,17.8 7,13.5 13.5,13.5"
tile kuwo.png '#B59A2A' -draw "polygon 16,7 25,16 16,25 7,16"
tile baidumusic.png '#6B5AA8' -draw "rectangle 9,9 13,23" -draw "rectangle 19,9 23,23"
tile xiami.png '#C0663A' -fill none -stroke white -strokewidth 2.5 \
    -draw "bezier 7,18 11,10 15,10 16,16" -draw "bezier 16,16 17,22 21,22 25,14"
tile foobar.png '#5E6670' -draw "rectangle 10,10 22,22"
tile fanxing.png '#B0487E' -draw "rectangle 9,14 23,18" -draw "rectangle 14,9 18,23"
tile mvbox.png '#2E4A78' -draw "polygon 12,9 24,16 12,23"

echo "drawn into $out"
