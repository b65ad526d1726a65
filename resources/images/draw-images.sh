#!/usr/bin/env bash
# Draws the images of the web pages into this folder, under the names the pages and templates use:
# the banner, the rules, the logos, the bullet and the 32 x 32 section icons. Each file is in the format
# its name says (the web server sends the type by the extension). The drawn files are committed; run this
# again only to change them. Needs ImageMagick 6 (apt-get install imagemagick) and the DejaVu fonts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
im=/usr/bin/convert  # a stand-in may shadow ImageMagick's own convert earlier on the PATH
font=DejaVu-Sans
bold=DejaVu-Sans-Bold

navy='#16355f'
teal='#1d7a8c'
red='#c8322b'
grey='#5b6470'
light='#e8edf2'

# Common settings: no metadata, so the same drawing gives the same bytes.
strip=(-strip -define png:exclude-chunks=date,time)

# The banner of every page (526 x 109): a navy-to-teal band with the product title and a red base line.
"$im" -size 109x526 gradient:"$teal"-"$navy" -rotate -90 \
  -fill white -stroke none -draw "roundrectangle 18,22 82,86 12,12" \
  -fill "$navy" -draw "rectangle 30,34 70,52" \
  -fill white -draw "rectangle 34,38 66,48" \
  -fill "$navy" -draw "rectangle 26,52 74,70" \
  -fill "$red" -draw "circle 66,61 69,61" \
  -fill white -draw "rectangle 34,64 66,78" \
  -fill "$grey" -draw "line 38,69 62,69" -draw "line 38,73 56,73" \
  -font "$font" -pointsize 15 -fill '#cfe6ee' -annotate +102+36 'Kolvane' \
  -font "$bold" -pointsize 27 -fill white -annotate +100+68 'Pyxon File & Print Monitor' \
  -font "$font" -pointsize 13 -fill '#cfe6ee' -annotate +102+90 'Monitoring made easy' \
  -fill "$red" -draw "rectangle 0,104 525,108" \
  "${strip[@]}" -quality 92 -sampling-factor 1x1 PyxonMonitor.jpg

# The rules under the headers and above the footers.
"$im" -size 3x777 gradient:"$teal"-"$navy" -rotate -90 "${strip[@]}" -quality 95 -sampling-factor 1x1 Line1.jpg
"$im" -size 3x775 gradient:'#d5dbe1'-'#aab3bd' -rotate -90 "${strip[@]}" -quality 95 -sampling-factor 1x1 Line2.jpg

# The logo at the foot of the pages (132 x 71) and of the performance pages.
logo() {
  "$im" -size 132x71 xc:white \
    -fill "$navy" -stroke none -draw "roundrectangle 4,14 34,44 7,7" \
    -fill white -draw "polygon 12,38 19,21 26,38" \
    -fill "$red" -draw "circle 19,33 21.5,33" \
    -font "$bold" -pointsize 17 -fill "$navy" -annotate +40+33 'Kolvane' \
    -fill "$red" -draw "rectangle 40,38 126,40" \
    -font "$font" -pointsize 10 -fill "$grey" -annotate +41+54 'File & Print' \
    "${strip[@]}" "$@"
}
logo -colors 32 kolvanebaselogo.gif
logo -type TrueColor BMP3:Logo.bmp

# The red bullet of lists (12 x 12), on a transparent ground.
"$im" -size 12x12 xc:none -fill "$red" -draw "circle 5.5,5.5 5.5,0.8" \
  -fill '#ee8a84' -draw "circle 4,4 4,2.6" "${strip[@]}" Redbullet.gif

# The 32 x 32 section icons, on white as the pages are.
icon() {
  local name="$1"
  shift
  "$im" -size 32x32 xc:white -strokewidth 1 "$@" -alpha off -type TrueColor "${strip[@]}" "BMP3:$name"
}

# A document with a folded corner and lines of text.
icon File.bmp \
  -fill white -stroke "$navy" -draw "polygon 7,3 20,3 26,9 26,29 7,29" \
  -fill "$light" -draw "polygon 20,3 20,9 26,9" \
  -stroke "$teal" -draw "line 11,14 22,14" -draw "line 11,18 22,18" -draw "line 11,22 22,22" \
  -draw "line 11,26 18,26"

# A disk: a cylinder with a green light.
icon Disk.bmp \
  -fill "$light" -stroke "$navy" -draw "rectangle 4,10 27,22" \
  -fill "$light" -draw "ellipse 16,22 12,5 0,180" \
  -fill white -draw "ellipse 16,10 12,5 0,360" \
  -stroke none -fill '#2e9e4f' -draw "circle 22,17 23.5,17"

# A screen on its stand with a pulse line.
icon Monitor.bmp \
  -fill "$navy" -stroke "$navy" -draw "roundrectangle 3,4 28,22 2,2" \
  -fill '#0d2440' -stroke none -draw "rectangle 5,6 26,20" \
  -stroke '#45d16b' -strokewidth 1.5 -fill none -draw "polyline 6,14 11,14 13,9 16,18 18,12 20,14 25,14" \
  -strokewidth 1 -stroke "$navy" -fill "$grey" -draw "rectangle 13,23 18,26" -draw "rectangle 8,26 23,28"

# A printer with its paper.
icon Printer.bmp \
  -fill white -stroke "$navy" -draw "rectangle 9,3 22,12" \
  -fill "$navy" -draw "roundrectangle 3,11 28,23 2,2" \
  -fill white -draw "rectangle 9,19 22,29" \
  -stroke "$teal" -draw "line 11,23 20,23" -draw "line 11,26 18,26" \
  -stroke none -fill '#45d16b' -draw "circle 24,15 25,15"

# A bar chart for the performance counters.
icon Counter.bmp \
  -stroke "$navy" -draw "line 4,27 28,27" -draw "line 4,4 4,27" \
  -stroke none -fill "$teal" -draw "rectangle 7,17 11,26" \
  -fill "$navy" -draw "rectangle 14,10 18,26" \
  -fill "$red" -draw "rectangle 21,5 25,26"

# An event log: a ruled page with a warning sign.
icon EventLog.bmp \
  -fill white -stroke "$navy" -draw "rectangle 4,3 24,29" \
  -stroke "$teal" -draw "line 8,8 20,8" -draw "line 8,12 20,12" -draw "line 8,16 16,16" \
  -draw "line 8,20 14,20" -draw "line 8,24 14,24" \
  -fill '#f2b01e' -stroke '#9a6b00' -draw "polygon 22,15 29,28 15,28" \
  -stroke '#3b2a00' -draw "line 22,19 22,24" -draw "point 22,26"

# An error: a red disc with a white cross.
icon Error.bmp \
  -fill "$red" -stroke '#8e1c17' -draw "circle 16,16 16,3" \
  -stroke white -strokewidth 3 -draw "line 11,11 21,21" -draw "line 21,11 11,21"

# Settings: a cog wheel.
icon Settings.bmp \
  -fill none -stroke "$grey" -strokewidth 5 -draw "stroke-dasharray 3.6 3.6 circle 16,16 16,5.5" \
  -strokewidth 1 -fill "$grey" -stroke "$grey" -draw "circle 16,16 16,7" \
  -fill white -draw "circle 16,16 16,12"

# Mail in and out: an envelope between two arrows.
icon EMail-InOut.bmp \
  -fill white -stroke "$navy" -draw "rectangle 7,9 25,23" \
  -fill none -draw "polyline 7,9 16,17 25,9" \
  -stroke "$teal" -strokewidth 2 -draw "line 1,5 7,5" -fill "$teal" -strokewidth 1 \
  -draw "polygon 7,2 10,5 7,8" \
  -stroke "$red" -strokewidth 2 -draw "line 25,27 31,27" -fill "$red" -strokewidth 1 \
  -draw "polygon 28,24 31,27 28,30"

ls -l "$here"
