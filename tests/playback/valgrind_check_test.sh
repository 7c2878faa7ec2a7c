#!/usr/bin/env bash
# valgrind_check.sh decides between running, skipping and failing from what valgrind does with
# the test binary's start-up. Stand-in valgrinds play each case; the binary is never run.
#   valgrind_check_test.sh PATH/TO/valgrind_check.sh
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A stand-in valgrind: answers the probe (its arguments end in --gtest_list_tests) with the
# given output and status; the real run prints its arguments and exits with status 5.
stub() {  # stub NAME PROBE_STATUS PROBE_OUTPUT
  cat > "$work/$1" <<EOF
#!/usr/bin/env bash
if [[ "\${*: -1}" == "--gtest_list_tests" ]]; then
  printf '%s\n' "$3"
  exit $2
fi
echo "ran: \$*"
exit 5
EOF
  chmod +x "$work/$1"
}

# The check's own temporary files go into a folder of their own, which each run leaves empty.
mkdir "$work/tmp"
expect() {  # expect NAME WANTED_STATUS WANTED_TEXT
  local out status left
  out=$(TMPDIR="$work/tmp" bash "$check" "$work/$1" /bin/true --leak-check=full -- --gtest_filter=X 2>&1)
  status=$?
  left=$(ls -A "$work/tmp")
  if [[ $status -ne $2 ]] || ! grep -q -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (wanted $2), output:"
    echo "$out"
    failures=$((failures + 1))
  elif [[ -n $left ]]; then
    echo "FAIL $1: left behind in the temporary folder: $left"
    rm -rf "${work:?}/tmp/"*
    failures=$((failures + 1))
  else
    echo "ok   $1: status $status"
  fi
}

stub sigill 132 "vex amd64->IR: unhandled instruction bytes: 0xF 0x1 0xF9 0x48
==12== valgrind: Unrecognised instruction at address 0x4a1b2c3.
==12== Process terminating with default action of signal 4 (SIGILL)"
stub sigill_only 132 "==12== Process terminating with default action of signal 4 (SIGILL)"
stub broken 1 "valgrind: failed to start tool 'memcheck' for platform 'amd64-linux'"
stub fine 0 "GstVideoPipeline.
  EveryClipOpens"

# Cannot decode the start-up code: skipped (77), saying why.
expect sigill 77 "SKIPPED: valgrind cannot run true's libraries on this machine"
expect sigill 77 "unhandled instruction bytes: 0xF 0x1 0xF9"
expect sigill_only 77 "signal 4 (SIGILL)"
# Any other trouble of the probe is a failure, never a skip.
expect broken 1 "failed to start tool"
# The probe passes: the check itself runs, with its options before the binary and the test
# arguments after it, and its status is the test's.
expect fine 5 "ran: --leak-check=full /bin/true --gtest_filter=X"

[[ $failures -eq 0 ]]
