#!/usr/bin/env bash
# Runs the engine beside the simulated host with the default scene (tools/hostsim/scenes/):
# two generated test clips on the decks, under Xvfb when there is no display, and saves
# screenshots of the output window under build/demo/. TV_DEMO_SECONDS (default 5) is how long
# it keeps playing at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export TV_DEMO_OUT="$root/build/demo"
export TV_DEMO_CLIPS="$TV_DEMO_OUT/clips"
export TV_DEMO_SECONDS=${TV_DEMO_SECONDS:-5}
export TV_DEMO_MS=$((TV_DEMO_SECONDS * 1000))
export TV_DEMO_END=$((4 + TV_DEMO_SECONDS))
mkdir -p "$TV_DEMO_CLIPS"
# Test pictures for the two decks (frame number and time drawn in), long enough for the run,
# with a keyframe every second as video made for DJing has: playing backward decodes from the
# keyframe before each batch, which a long GOP makes slow.
clip_seconds=$((TV_DEMO_END + 5))
export TV_DEMO_CLIP_A="$TV_DEMO_CLIPS/a-${clip_seconds}s-g25.mp4" TV_DEMO_CLIP_B="$TV_DEMO_CLIPS/b-${clip_seconds}s-g25.mp4"
for clip in "$TV_DEMO_CLIP_A:testsrc" "$TV_DEMO_CLIP_B:testsrc2"; do
  file=${clip%%:*} source=${clip#*:}
  [[ -f "$file" ]] || ffmpeg -nostdin -y -loglevel error \
    -f lavfi -i "$source=size=640x360:rate=25:duration=$clip_seconds" -pix_fmt yuv420p -g 25 "$file"
done
scene=tools/hostsim/scenes/default.hostsim
run=(build/bin/hostsim --engine build/bin/turnvane-video "$scene")
if [[ -z "${DISPLAY:-}" ]]; then
  echo "demo: no display, running under Xvfb (1920x1080) with Mesa's software renderer"
  LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
else
  "${run[@]}"
fi
echo "demo: screenshots of the output window in $TV_DEMO_OUT:"
ls -1 "$TV_DEMO_OUT"/*.png
