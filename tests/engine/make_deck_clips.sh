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
# MPEG-TS as broadcast and camera files are: the first time stamp at 11.4 s, B-frames. Frame n
# (from 0) is one flat colour, n mod 4 of red, green, blue, white, so neighbours differ: 30
# frames at 10 fps, the first red, the last green, the one before it red.
n="mod(N\,4)"
ffmpeg -nostdin -v error -y -f lavfi -i "nullsrc=s=128x96:r=10:d=3" \
  -vf "format=rgb24,geq=r='255*(eq($n\,0)+eq($n\,3))':g='255*(eq($n\,1)+eq($n\,3))':b='255*(eq($n\,2)+eq($n\,3))'" \
  -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv444p -g 10 -bf 2 -muxdelay 0 -muxpreload 0 \
  -output_ts_offset 11.4 -f mpegts frames_late_start.ts
echo "$sum" > "$stamp"
