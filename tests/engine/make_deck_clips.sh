#!/usr/bin/env bash
# Generates the deck clips of the end-to-end tests into <dir> with the ffmpeg tool. Each clip is
# four quadrants of flat colour that change every second: in second s, quadrant q (0 top left,
# 1 top right, 2 bottom left, 3 bottom right) shows colour (q + s) mod 4 of red, green, blue,
# white. A keyframe starts every second. Regenerates only when this script changed.
set -euo pipefail
dir=$1
mkdir -p "$dir"
stamp="$dir/.stamp"
sum=$(sha1sum "$0" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then
  exit 0
fi
rm -f "$stamp"
cd "$dir"

i="mod(gte(X\,W/2)+2*gte(Y\,H/2)+floor(T)\,4)"
quadrants="format=rgb24,geq=r='255*(eq($i\,0)+eq($i\,3))':g='255*(eq($i\,1)+eq($i\,3))':b='255*(eq($i\,2)+eq($i\,3))'"
# clip <name> <size> <seconds>
clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i "nullsrc=s=$2:r=10:d=$3" -vf "$quadrants" \
    -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv444p -g 10 -bf 0 "$1"
}
clip quadrants_a.mp4 128x96 4
clip quadrants_b.mp4 96x96 4
echo "$sum" > "$stamp"
