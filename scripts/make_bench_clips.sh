#!/usr/bin/env bash
# Makes the decode benchmark's clips (20 s of noisy testsrc2 at 30 fps) in a directory given:
#   scripts/make_bench_clips.sh DIR [--force]
# h264_1080_long.mp4, h264_1080_intra.mp4, mjpeg_1080.avi, prores_1080.mov (10-bit 4:2:2),
# h264_720_long.mp4 and h264_2160_long.mp4, about 3 GB in all. A clip already there is kept
# unless --force; each is written under another name first, so an interrupted run leaves no
# half clip behind. The clips are for scripts/bench_decks.sh: no test reads them and none is
# committed.
set -euo pipefail
dir=${1:?usage: make_bench_clips.sh DIR [--force]}
force=${2:-}
mkdir -p "$dir"
cd "$dir"

src() { echo "testsrc2=size=$1:rate=30"; }
noise=(-vf noise=alls=20:allf=t -t 20)

make() {  # make NAME SIZE ENCODER-ARGUMENTS...
  local name=$1 size=$2
  shift 2
  if [[ -s $name && $force != --force ]]; then return 0; fi
  local part="part_$name"
  ffmpeg -nostdin -y -v error -f lavfi -i "$(src "$size")" "${noise[@]}" "$@" "$part"
  mv "$part" "$name"
}

# The 1080p and 720p clips at once; the 4K one afterwards, alone (it is the heaviest).
pids=()
make h264_1080_long.mp4 1920x1080 -c:v libx264 -pix_fmt yuv420p & pids+=($!)
make h264_1080_intra.mp4 1920x1080 -c:v libx264 -g 1 -pix_fmt yuv420p & pids+=($!)
make mjpeg_1080.avi 1920x1080 -c:v mjpeg -q:v 3 -pix_fmt yuvj422p & pids+=($!)
make prores_1080.mov 1920x1080 -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le & pids+=($!)
make h264_720_long.mp4 1280x720 -c:v libx264 -pix_fmt yuv420p & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
make h264_2160_long.mp4 3840x2160 -c:v libx264 -preset veryfast -pix_fmt yuv420p || failed=1
ls -la
exit $failed
