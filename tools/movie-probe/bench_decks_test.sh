#!/usr/bin/env bash
# bench_decks.sh's table read from logs: canned probe lines (medians, the lower of two decks,
# the decode ratio, figures missing), then the real probe's lines from a lockstep run and a
# flat-out run on a test clip, so a change in what the probe prints shows here. No figure of
# the real runs is asserted, only that each was found.
#   bench_decks_test.sh BENCH_DECKS.SH MOVIE-PROBE CLIP
set -uo pipefail
bench=$1 probe=$2 clip=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect TABLE TEXT...: each TEXT is in the table
  local table=$1 text
  shift
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$table"; then
      echo "FAILED: no \"$text\" in:"
      echo "$table"
      failures=$((failures + 1))
    fi
  done
}

later=0 lockwait=0.10 cued=0.05
# One run's lines as the probe prints them (forward 1x, 2x, scratch; the whole run; peak RSS).
canned() {  # canned FILE DECK X1 X2 SCRATCH LOOKUP [RSS]
  cat >> "$1" <<EOF
deck $2 forward 1x: exact 230/240 (95.8%), after the warm-up exact $3% and exact or previous 99.0%, one behind 3, later than wanted $later, largest lag 2 frames after the warm-up, longest stall 0.100 s, decoded 240 frames (60.0 per second), longest frame lookup 0.52 ms, cued in $cued s
deck $2 forward 2x: exact 100/120 (83.3%), after the warm-up exact $4% and exact or previous 90.0%, one behind 3, later than wanted $later, largest lag 2 frames after the warm-up, longest stall 0.100 s, decoded 240 frames (120.0 per second), longest frame lookup 0.52 ms
deck $2 scratch: exact 200/240 (83.3%), after the warm-up exact 80.0% and exact or previous 85.0%, one behind 3, later than wanted $later, largest lag 2 frames after the warm-up, longest stall 0.100 s, decoded 90 frames (22.0 per second), longest frame lookup 0.52 ms, after the first cycle exact or previous $5%, backward batches 3, decoded after the first cycle 4
EOF
  echo "deck $2: longest frame lookup $6 ms, longest lock wait $lockwait ms; cache: hits 1, misses 0" >> "$1.tail"
  if [[ -n ${7:-} ]]; then
    cat "$1.tail" >> "$1"
    rm "$1.tail"
    echo "peak RSS $7 MB (VmHWM)" >> "$1"
  fi
}

canned_dir=$work/canned
mkdir -p "$canned_dir"
c=$canned_dir/h264_1080_long.mp4
# Medians of three: 1x 90 / 99.5 / 95 -> 95; with GL 100 each time; 2x 50 / 70 / 60 -> 60.
# Lock waits 0.30 / 0.10 / 0.20 -> 0.20.
lockwait=0.30 canned "$c.nogl.1.log" 1 90.0 50.0 70.0 3.00 400.0
later=1  # each of its three phases: three later frames in all
canned "$c.nogl.2.log" 1 99.5 70.0 80.0 1.00 420.0
later=0
lockwait=0.20 canned "$c.nogl.3.log" 1 95.0 60.0 75.0 2.00 410.0
for i in 1 2 3; do canned "$c.gl.$i.log" 1 100.0 100.0 98.5 0.50 500.0; done
# Flat out: 90, 100, 110 frames per second against the tool's 100 -> ratios 0.9, 1.0, 1.1; CPU
# 10, 20, 25 ms a frame against the tool's 30 -> 3.0, 1.5, 1.2.
cpu=(0 10 20 25)
for i in 1 2 3; do
  echo "deck 1 flat out: x.mp4: 1920x1080, decoded 600 of 600 frames in 6.000 s ($((80 + 10 * i)).0 per second), CPU ${cpu[i]}.00 ms a frame, format UYVY, cache of 20 frames, decoder threads 6; open in 0.100 s" > "$c.flat.$i.log"
  echo "100.0 30.0" > "$c.flat.$i.tool"
done
# Two decks: deck 2 is the lower one at 1x, deck 1 at 2x.
d=$canned_dir/decks2
canned "$d.nogl.1.log" 1 99.0 97.0 96.0 1.5
lockwait=0.40 canned "$d.nogl.1.log" 2 98.0 99.0 97.0 2.5 700.0
canned "$d.gl.1.log" 1 99.5 96.5 95.0 0.7
cued=1.25 canned "$d.gl.1.log" 2 97.5 99.5 99.0 0.9 800.0
table=$(bash "$bench" --table "$canned_dir")
expect "$table" \
  "| 1080p H.264 long GOP | 100.0 % / 95.0 % | 100.0 % / 60.0 % | 98.5 % / 75.0 % | 1.00x (UYVY, 6 threads), CPU 1.50x | 410.0 MB | 0.50 / 2.00 ms | 0.10 / 0.20 ms | 3 |" \
  "| 1080p MJPEG | not run |" \
  "| 2 decks, 1080p H.264 long GOP (the lower deck) | 97.5 % / 98.0 % | 96.5 % / 97.0 % | 95.0 % / 96.0 % | | 700.0 MB | 0.9 / 2.5 ms | 0.10 / 0.40 ms | 0 |" \
  "showed its first frame after 1.25 s (GL) / 0.05 s (no GL) standing cued"

# The real probe's lines: short lockstep runs of one and two decks (lockstep only for speed: their
# verdicts belong to the probe's own tests) and a flat-out decode.
real_dir=$work/real
mkdir -p "$real_dir"
r=$real_dir/h264_720_long.mp4
"$probe" --quiet --check --budget 30 --script forward,double,scratch "$clip" > "$r.nogl.1.log" 2>&1
"$probe" --flat-out --budget 30 "$clip" > "$r.flat.1.log" 2>&1 ||
  { echo "FAILED: the probe's flat-out run"; cat "$r.flat.1.log"; failures=$((failures + 1)); }
echo "1.0 1.0" > "$r.flat.1.tool"
"$probe" --quiet --check --budget 30 --decks 2 --script forward,double,scratch "$clip" > "$real_dir/decks2.nogl.1.log" 2>&1
table=$(bash "$bench" --table "$real_dir")
row=$(grep -F "| 720p H.264 long GOP |" <<<"$table")
deck_row=$(grep -F "| 2 decks," <<<"$table")
# GL was not run: its cells say so; every other cell holds a number.
number='[0-9]+(\.[0-9]+)?'
if ! grep -qE "^\| 720p H.264 long GOP \| \? / $number % \| \? / $number % \| \? / $number % \| ${number}x \(UYVY, [0-9]+ threads\), CPU ${number}x \| $number MB \| \? / $number ms \| \? / $number ms \| 0 \|$" <<<"$row"; then
  echo "FAILED: the real probe's figures were not all found:"
  echo "$table"
  failures=$((failures + 1))
fi
if ! grep -qE "^\| 2 decks, .* \| \? / $number % \| \? / $number % \| \? / $number % \| \| $number MB \| \? / $number ms \| \? / $number ms \| 0 \|$" <<<"$deck_row"; then
  echo "FAILED: the real two-deck figures were not all found:"
  echo "$table"
  failures=$((failures + 1))
fi

if ((failures)); then exit 1; fi
echo "bench_decks.sh reads the probe's lines"
