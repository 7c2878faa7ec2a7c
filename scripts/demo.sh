#!/usr/bin/env bash
# Runs the engine beside the simulated host with the default scene (tools/hostsim/scenes/),
# under Xvfb when there is no display, and saves screenshots of the output window under
# build/demo/. TV_DEMO_SECONDS (default 5) is how long it keeps running at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export TV_DEMO_OUT="$root/build/demo"
export TV_DEMO_SECONDS=${TV_DEMO_SECONDS:-5}
export TV_DEMO_MS=$((TV_DEMO_SECONDS * 1000))
mkdir -p "$TV_DEMO_OUT"
scene=tools/hostsim/scenes/default.hostsim
run=(build/bin/hostsim --engine build/bin/turnvane-video "$scene")
if [[ -z "${DISPLAY:-}" ]]; then
  echo "demo: no display, running under Xvfb (1920x1080) with Mesa's software renderer"
  LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
else
  "${run[@]}"
fi
echo "demo: screenshots of the output window in $TV_DEMO_OUT:"
ls -1 "$TV_DEMO_OUT"
