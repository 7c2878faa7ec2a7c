#!/usr/bin/env bash
# The whole check on a fresh Debian 12 machine: installs the packages, builds, and runs every
# test: plain and GL tests (GL under Xvfb with Mesa's llvmpipe), the non-GL tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, and
# each fuzz target for a short fixed time. Ends with one "tests: N passed, N failed" line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
jobs=$(nproc)

bash scripts/install-deps.sh || exit 1

passed=0
failed=0
skipped=0
# Runs a ctest command line (with any prefix such as xvfb-run) and adds its counts to the totals.
# A skipped test (one that cannot run on this machine) counts as neither; the line in which it
# says why is repeated from the tree's test log.
run_ctest() {
  local log line total bad skips dir="" prev=""
  for arg in "$@"; do [[ $prev == "--test-dir" ]] && dir=$arg; prev=$arg; done
  log=$(mktemp)
  "$@" --output-on-failure --no-tests=ignore 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -n "$line" ]]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    skips=$(grep -c -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$log")
    passed=$((passed + total - bad - skips))
    failed=$((failed + bad))
    skipped=$((skipped + skips))
    if [[ $skips -gt 0 && -n "$dir" && -f "$dir/Testing/Temporary/LastTest.log" ]]; then
      grep -h -A1 '^SKIPPED: ' "$dir/Testing/Temporary/LastTest.log" || true
    fi
  elif [[ $rc -ne 0 ]]; then
    failed=$((failed + 1))  # ctest itself failed
  fi
  rm -f "$log"
}
# -noreset: otherwise the server resets whenever its last client leaves (between two tests) and
# refuses the next test's connection for that moment.
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")
# The playback clips come from the ffmpeg tool, not from the build: a sanitizer tree starts from
# the plain tree's finished set (its script then finds them current) instead of making them again.
seed_clips() {
  [[ -f build/clips/.stamp && ! -e "$1/clips" ]] && cp -a build/clips "$1/clips"
  return 0
}

echo "== format (clang-format, the repository's .clang-format)"
if bash scripts/check-format.sh; then
  echo "format: passed"; passed=$((passed + 1))
else
  echo "format: FAILED (clang-format -i the files above)"; failed=$((failed + 1))
fi

echo "== build (RelWithDebInfo, warnings are errors)"
bash scripts/build.sh build -DTV_WERROR=ON || exit 1
echo "== tests without GL"
run_ctest ctest --test-dir build -LE gl -j "$jobs"
echo "== GL tests under Xvfb (llvmpipe)"
LIBGL_ALWAYS_SOFTWARE=1 run_ctest "${xvfb[@]}" ctest --test-dir build -L gl -j "$jobs"

# CTest runs each test in a process of its own; a person runs the whole program. Each program
# without GL runs whole once (one after another, about a minute and a half), so a test that
# leaves process-wide state behind for the next one fails here. Like every test's timeout, the
# bound of each run is a hang guard: ten times and more the longest program's time on two quiet
# cores (the playback tests, about 70 s).
echo "== each test program without GL, run whole"
whole_timeout=900
for program in build/bin/*_tests build/bin/*_threadtests; do
  [[ -x $program ]] || continue
  name=$(basename "$program")
  if timeout "$whole_timeout" "$program" > "build/$name.whole.log" 2>&1; then
    echo "$name: passed"; passed=$((passed + 1))
  else
    grep -E '^\[  FAILED  \]' "build/$name.whole.log" || tail -n 20 "build/$name.whole.log"
    echo "$name: FAILED run whole (build/$name.whole.log)"; failed=$((failed + 1))
  fi
done

echo "== the main job (scripts/demo.sh, shortened)"
if (unset DISPLAY; TV_DEMO_SECONDS=1 timeout 300 bash scripts/demo.sh > build/demo.log 2>&1); then
  echo "demo: passed (screenshots in build/demo/)"; passed=$((passed + 1))
else
  tail -n 30 build/demo.log; echo "demo: FAILED"; failed=$((failed + 1))
fi

echo "== ASan + UBSan build, tests without GL"
bash scripts/build.sh build-asan -DTV_SANITIZE=address -DTV_BUILD_GL_TESTS=OFF -DTV_BUILD_BENCHMARKS=OFF || exit 1
seed_clips build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest ctest --test-dir build-asan -LE gl -j "$jobs"

echo "== ThreadSanitizer build, thread tests"
bash scripts/build.sh build-tsan -DTV_SANITIZE=thread -DTV_ONLY_THREAD_TESTS=ON -DTV_BUILD_TOOLS=OFF -DTV_BUILD_BENCHMARKS=OFF || exit 1
seed_clips build-tsan
# TSan needs the classic address-space layout on kernels with high mmap randomisation.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest setarch "$(uname -m)" -R ctest --test-dir build-tsan -L threads -j "$jobs"

echo "== fuzz targets (${FUZZ_SECONDS} s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTV_BUILD_FUZZERS=ON -DTV_SANITIZE=address \
  -DTV_BUILD_GL_TESTS=OFF -DTV_BUILD_TOOLS=OFF -DTV_BUILD_BENCHMARKS=OFF > build-fuzz.configure.log 2>&1 \
  || { cat build-fuzz.configure.log; exit 1; }
cmake --build build-fuzz --target tv_fuzzers -j "$jobs" || exit 1
for fuzzer in build-fuzz/bin/*_fuzz; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  corpus="tests/fuzz/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  [[ -d "$corpus" ]] && cp -r "$corpus"/. "$work"/
  if "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 "$work" > "build-fuzz/$name.log" 2>&1; then
    echo "fuzz $name: no finding in ${FUZZ_SECONDS} s"; passed=$((passed + 1))
  else
    tail -n 40 "build-fuzz/$name.log"; echo "fuzz $name: FAILED"; failed=$((failed + 1))
  fi
  rm -rf "$work"
done

echo
[[ $skipped -gt 0 ]] && echo "skipped: $skipped test(s) that cannot run on this machine (reasons above)"
echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
