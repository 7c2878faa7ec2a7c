#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from the repository's .clang-format.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(git ls-files -z -- '*.cpp' '*.h' |
  xargs -0 -r -P "$(nproc)" -n 25 clang-format --dry-run --Werror 2>&1)
rc=$?
if [[ $rc -ne 0 ]]; then
  grep -oE '^[^: ]+\.(cpp|h):' <<<"$out" | sort -u | sed 's/:$//; s/^/misformatted: /'
  [[ -n "$out" ]] || echo "clang-format failed (exit $rc)"
  exit 1
fi
