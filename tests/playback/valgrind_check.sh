#!/usr/bin/env bash
# Runs a test binary under valgrind's leak check, after asking valgrind whether it can run that
# binary's libraries on this machine at all.
#
#   valgrind_check.sh VALGRIND BINARY [valgrind options...] -- [test arguments...]
#
# The probe lists the binary's tests under valgrind without a checking tool (--tool=none: the
# same instruction decoder, no memory checks): that loads every library the binary links and
# runs their start-up code, and nothing else. When valgrind dies there on an instruction it
# cannot decode (some codec libraries pick CPU-specific code at start-up, e.g. RDTSCP on recent
# AMD processors, which valgrind 3.19 does not know), the check cannot run on this machine: it
# says so and exits 77, which CTest reports as skipped. Any other failure of the probe fails.
set -uo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: valgrind_check.sh VALGRIND BINARY [valgrind options...] -- [test arguments...]" >&2
  exit 2
fi
valgrind=$1
binary=$2
shift 2
options=()
while [[ $# -gt 0 && $1 != "--" ]]; do options+=("$1"); shift; done
[[ $# -gt 0 ]] && shift
readonly kSkip=77

probe_log=$(mktemp)
trap 'rm -f "$probe_log"' EXIT
# In a subshell, so that a probe killed by a signal is reported into the log, not here.
("$valgrind" --tool=none "$binary" --gtest_list_tests) > "$probe_log" 2>&1
probe=$?
if [[ $probe -ne 0 ]]; then
  why=$(grep -m1 -E 'unhandled instruction|unrecognised instruction|illegal instruction' "$probe_log")
  if [[ -n "$why" ]] || grep -q -E 'signal 4 \(SIGILL\)' "$probe_log"; then
    [[ -n "$why" ]] || why=$(grep -m1 -E 'SIGILL' "$probe_log")
    echo "SKIPPED: valgrind cannot run $(basename "$binary")'s libraries on this machine (its start-up"
    echo "code uses an instruction this valgrind does not decode): ${why#==*== }"
    exit $kSkip
  fi
  echo "valgrind_check: the probe (valgrind --tool=none $(basename "$binary") --gtest_list_tests) failed with status $probe:"
  cat "$probe_log"
  exit 1
fi

# exec replaces this shell, so its EXIT trap never runs: the log goes first.
rm -f "$probe_log"
trap - EXIT
exec "$valgrind" "${options[@]}" "$binary" "$@"
