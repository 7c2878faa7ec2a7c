#!/usr/bin/env bash
# The engine's main job on a fresh Debian 12 machine: installs the packages, builds, and runs
# the engine beside the simulated host with a default scene (under Xvfb when there is no
# display, saving screenshots of the output window under build/demo/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build
if [[ ! -x build/bin/turnvane-video || ! -x build/bin/hostsim || ! -f scripts/demo.sh ]]; then
  echo "run: the engine is not built yet (no turnvane-video, hostsim or demo script in this tree);" \
       "the build and the tests are ready: bash scripts/test.sh" >&2
  exit 2
fi
exec bash scripts/demo.sh "$@"
