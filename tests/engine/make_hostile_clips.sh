#!/usr/bin/env bash
# Generates the hostile files of the end-to-end tests into <dir> (tests/engine/e2e/
# deck_hostile.hostsim plays them): a header claiming 16000 x 8000 with no picture behind it, a
# real 8192 x 8192 clip small in bytes, an MP4 cut at half with its index first and one with its
# index last, one with bytes overwritten mid-stream, an empty file, a folder and a FIFO, and a
# good clip (quadrant colours as in make_deck_clips.sh) to play after each. Regenerates only
# when this script changed.
set -euo pipefail
dir=$(realpath -m "$1")
mkdir -p "$dir"
stamp="$dir/.stamp"
sum=$(sha1sum "$0" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]]; then
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
ff() { ffmpeg -nostdin -v error -y "$@"; }

# The good clip: second 0 shows red top left.
i="mod(gte(X\,W/2)+2*gte(Y\,H/2)+floor(T)\,4)"
quadrants="format=rgb24,geq=r='255*(eq($i\,0)+eq($i\,3))':g='255*(eq($i\,1)+eq($i\,3))':b='255*(eq($i\,2)+eq($i\,3))'"
ff -f lavfi -i "nullsrc=s=128x96:r=10:d=4" -vf "$quadrants" -c:v libx264 -preset veryfast -crf 10 \
  -pix_fmt yuv444p -g 10 -bf 0 good.mp4

# Four seconds at 25 fps, a keyframe every 10 frames; index first and index last.
src="testsrc2=s=160x120:r=25:d=4"
ff -f lavfi -i "$src" -c:v libx264 -preset veryfast -g 10 -bf 0 -pix_fmt yuv420p -movflags +faststart index_first.mp4
ff -f lavfi -i "$src" -c:v libx264 -preset veryfast -g 10 -bf 0 -pix_fmt yuv420p index_last.mp4
size=$(stat -c %s index_first.mp4)
head -c $((size / 2)) index_first.mp4 > cut_index_first.mp4
size=$(stat -c %s index_last.mp4)
head -c $((size / 2)) index_last.mp4 > cut_index_last.mp4
# 3000 bytes overwritten in the middle of the picture data.
cp index_first.mp4 damaged.mp4
size=$(stat -c %s damaged.mp4)
head -c 3000 /dev/zero | tr '\0' '\245' | dd of=damaged.mp4 bs=1 seek=$((size / 2)) conv=notrunc status=none
rm index_first.mp4 index_last.mp4

# Two real frames of 8192 x 8192 in a few hundred KB.
ff -f lavfi -i "color=c=0x3060a0:s=8192x8192:r=5:d=0.4" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 2 huge.mp4

# A header that claims 16000 x 8000 with a few bytes of picture behind it.
{ printf 'YUV4MPEG2 W16000 H8000 F25:1 Ip A1:1 C420jpeg\nFRAME\n'; head -c 4096 /dev/zero; } > oversize.y4m

: > empty.mp4
mkdir folder.mp4
mkfifo fifo.mp4
echo "$sum" > "$stamp"
