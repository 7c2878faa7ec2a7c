#!/usr/bin/env bash
# Runs movie-probe on the decode benchmark's clips (scripts/make_bench_clips.sh) and prints how
# well decks keep up, as medians over the runs:
#   scripts/bench_decks.sh [--runs N] [--probe PATH] [--threads N] [--keep DIR] [--no-gl] CLIPDIR
#   scripts/bench_decks.sh --table DIR     (the table again from the logs a run kept)
# Per clip it plays the probe's script (1x, 2x, scratch) N times without GL and N times with GL
# (under xvfb-run -a when there is no display), and N times decodes the whole clip flat out
# through the engine's decode path (movie-probe --flat-out) against
# `ffmpeg -threads D -filter_threads T -i CLIP -an -pix_fmt F -f null -` (F the format the
# engine cached, D the decoder threads the engine's deck got, T the cores; --threads N sets both
# to N); then two decks at once on the 1080p long-GOP
# clip. Every figure comes from the probe's own lines; the logs stay in --keep DIR (else a
# temporary directory, removed at the end). The figures measure this machine under its load
# now: the header gives the load average and the cores. Nothing here is a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The clips of the table in its order: file name, then the row's label.
clips=(
  "h264_1080_long.mp4|1080p H.264 long GOP"
  "h264_1080_intra.mp4|1080p H.264 all-intra"
  "mjpeg_1080.avi|1080p MJPEG"
  "prores_1080.mov|1080p ProRes 422 10-bit"
  "h264_720_long.mp4|720p H.264 long GOP"
  "h264_2160_long.mp4|4K H.264 long GOP"
)
decks_clip=h264_1080_long.mp4
script=forward,double,scratch

usage() {
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# ---- reading the probe's lines ----------------------------------------------------------------

# first: the first line of standard input, read to its end (head would close the pipe early, and
# under pipefail a writer that SIGPIPE ends fails the whole pipeline, at random).
first() { sed -n '1p'; }

# field FILE DECK PHASE TEXT: the number after TEXT on the probe's line for that deck and phase
# ("deck 1 forward 1x: ..."); nothing when the line or the figure is not there.
field() {
  { grep -F "deck $2 $3: " "$1" 2>/dev/null || true; } | first | sed -nE "s/.*$4 ([0-9.]+).*/\1/p"
}

# median: of the numbers on standard input (one a line); "?" when there are none.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "?"; exit }
    if (NR % 2) printf "%s\n", v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# runs DIR CLIP MODE: the logs of that clip and mode, in run order.
runs() {
  local f
  for f in "$1/$2.$3".*.log; do [[ -e $f ]] && echo "$f"; done
  return 0
}

# med DIR CLIP MODE DECK PHASE TEXT: the median of a figure over the runs.
med() {
  local f
  for f in $(runs "$1" "$2" "$3"); do field "$f" "$4" "$5" "$6"; done | median
}

# med_line DIR CLIP MODE PATTERN: the median of the number a sed -E pattern (one group) takes
# out of each run's log.
med_line() {
  local f
  for f in $(runs "$1" "$2" "$3"); do sed -nE "s/$4/\1/p" "$f" | first; done | median
}

# The lower of two decks' medians (two decks keep up only when both do).
lower() { printf '%s\n%s\n' "$1" "$2" | grep -v '?' | sort -g | first | grep . || echo "?"; }

pct() { [[ $1 == "?" ]] && echo "?" || echo "$1 %"; }

# The engine's flat-out rate over the tool's (what = fps), or the tool's CPU time a frame over the
# engine's (what = cpu), one ratio a run (each run's pair measured back to back, under the same
# load), as the median. The tool's file holds its frames per second and CPU ms a frame.
ratio() {
  local dir=$1 clip=$2 what=$3 f tool ours theirs
  for f in $(runs "$dir" "$clip" flat); do
    tool=${f%.log}.tool
    [[ -s $tool ]] || continue
    if [[ $what == fps ]]; then
      ours=$(sed -nE 's/.*flat out: .* \(([0-9.]+) per second\).*/\1/p' "$f" | first)
      theirs=$(awk '{ print $1 }' "$tool")
      [[ -n $ours ]] && awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f\n", a / b }'
    else
      ours=$(sed -nE 's/.*flat out: .*, CPU ([0-9.]+) ms a frame.*/\1/p' "$f" | first)
      theirs=$(awk '{ print $2 }' "$tool")
      [[ -n $ours && -n $theirs ]] && awk -v a="$theirs" -v b="$ours" 'BEGIN { if (b > 0) printf "%.2f\n", a / b }'
    fi
  done | median
}

# worst DIR CLIP MODE TEXT: the median over the runs of the worst deck's whole-run figure
# ("deck N: ... TEXT X ms").
worst() {
  local f
  for f in $(runs "$1" "$2" "$3"); do
    sed -nE "s/^deck [0-9]+: .*$4 ([0-9.]+) ms.*/\\1/p" "$f" | sort -g | tail -n 1
  done | median
}

# later DIR CLIP: ticks that showed a frame after the wanted one, over every run, phase and deck.
later() {
  local f
  for f in $(runs "$1" "$2" nogl; runs "$1" "$2" gl); do
    sed -nE 's/^deck [0-9]+ .*: .*later than wanted ([0-9]+),.*/\1/p' "$f"
  done | awk '{ n += $1; seen = 1 } END { print seen ? n : "?" }'
}

table() {
  local dir=$1 line clip label cued2=
  [[ -f $dir/header ]] && cat "$dir/header"
  echo
  echo "| clip | 1x exact (GL / no GL) | 2x exact (GL / no GL) | scratch exact or previous after the 1st cycle (GL / no GL) | engine decode vs ffmpeg | peak RSS, no GL | longest frame lookup (GL / no GL) | longest lock wait (GL / no GL) | later frames |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for line in "${clips[@]}"; do
    clip=${line%%|*}
    label=${line#*|}
    if [[ -z $(runs "$dir" "$clip" nogl; runs "$dir" "$clip" gl; runs "$dir" "$clip" flat) ]]; then
      echo "| $label | not run | | | | | | | |"
      continue
    fi
    local x1g x1n x2g x2n sg sn r rc fmt dt rss lg ln wg wn
    x1g=$(med "$dir" "$clip" gl 1 "forward 1x" "after the warm-up exact")
    x1n=$(med "$dir" "$clip" nogl 1 "forward 1x" "after the warm-up exact")
    x2g=$(med "$dir" "$clip" gl 1 "forward 2x" "after the warm-up exact")
    x2n=$(med "$dir" "$clip" nogl 1 "forward 2x" "after the warm-up exact")
    sg=$(med "$dir" "$clip" gl 1 scratch "after the first cycle exact or previous")
    sn=$(med "$dir" "$clip" nogl 1 scratch "after the first cycle exact or previous")
    r=$(ratio "$dir" "$clip" fps)
    rc=$(ratio "$dir" "$clip" cpu)
    fmt=$(runs "$dir" "$clip" flat | first | xargs -r sed -nE 's/.*, format ([A-Za-z0-9]+),.*/\1/p' | first)
    dt=$(runs "$dir" "$clip" flat | first | xargs -r sed -nE 's/.*, decoder threads ([0-9]+);.*/\1/p' | first)
    [[ -n $dt && $dt != 0 ]] && fmt="${fmt:+$fmt, }$dt threads"
    rss=$(med_line "$dir" "$clip" nogl '^peak RSS ([0-9.]+) MB.*')
    lg=$(med_line "$dir" "$clip" gl '^deck 1: longest frame lookup ([0-9.]+) ms.*')
    ln=$(med_line "$dir" "$clip" nogl '^deck 1: longest frame lookup ([0-9.]+) ms.*')
    wg=$(med_line "$dir" "$clip" gl '^deck 1: .*longest lock wait ([0-9.]+) ms.*')
    wn=$(med_line "$dir" "$clip" nogl '^deck 1: .*longest lock wait ([0-9.]+) ms.*')
    echo "| $label | $(pct "$x1g") / $(pct "$x1n") | $(pct "$x2g") / $(pct "$x2n") | $(pct "$sg") / $(pct "$sn") |" \
      "${r}x${fmt:+ ($fmt)}, CPU ${rc}x | $rss MB | $lg / $ln ms | $wg / $wn ms | $(later "$dir" "$clip") |"
  done
  # Two decks at once: each figure is the lower deck's.
  local d1g d2g d1n d2n e1g e2g e1n e2n
  if [[ -n $(runs "$dir" decks2 nogl; runs "$dir" decks2 gl) ]]; then
    d1g=$(med "$dir" decks2 gl 1 "forward 1x" "after the warm-up exact")
    d2g=$(med "$dir" decks2 gl 2 "forward 1x" "after the warm-up exact")
    d1n=$(med "$dir" decks2 nogl 1 "forward 1x" "after the warm-up exact")
    d2n=$(med "$dir" decks2 nogl 2 "forward 1x" "after the warm-up exact")
    e1g=$(med "$dir" decks2 gl 1 "forward 2x" "after the warm-up exact")
    e2g=$(med "$dir" decks2 gl 2 "forward 2x" "after the warm-up exact")
    e1n=$(med "$dir" decks2 nogl 1 "forward 2x" "after the warm-up exact")
    e2n=$(med "$dir" decks2 nogl 2 "forward 2x" "after the warm-up exact")
    local s1g s2g s1n s2n rss2 l2g l2n w2g w2n
    s1g=$(med "$dir" decks2 gl 1 scratch "after the first cycle exact or previous")
    s2g=$(med "$dir" decks2 gl 2 scratch "after the first cycle exact or previous")
    s1n=$(med "$dir" decks2 nogl 1 scratch "after the first cycle exact or previous")
    s2n=$(med "$dir" decks2 nogl 2 scratch "after the first cycle exact or previous")
    rss2=$(med_line "$dir" decks2 nogl '^peak RSS ([0-9.]+) MB.*')
    l2g=$(worst "$dir" decks2 gl 'longest frame lookup')
    l2n=$(worst "$dir" decks2 nogl 'longest frame lookup')
    w2g=$(worst "$dir" decks2 gl 'longest lock wait')
    w2n=$(worst "$dir" decks2 nogl 'longest lock wait')
    echo "| 2 decks, 1080p H.264 long GOP (the lower deck) | $(pct "$(lower "$d1g" "$d2g")") / $(pct "$(lower "$d1n" "$d2n")") |" \
      "$(pct "$(lower "$e1g" "$e2g")") / $(pct "$(lower "$e1n" "$e2n")") |" \
      "$(pct "$(lower "$s1g" "$s2g")") / $(pct "$(lower "$s1n" "$s2n")") | | $rss2 MB | $l2g / $l2n ms | $w2g / $w2n ms | $(later "$dir" decks2) |"
    c2g=$(med "$dir" decks2 gl 2 "forward 1x" "cued in")
    c2n=$(med "$dir" decks2 nogl 2 "forward 1x" "cued in")
    cued2="Two decks: the second deck, starting inside a group of pictures, showed its first frame after $c2g s (GL) / $c2n s (no GL) standing cued."
  fi
  echo
  [[ -n $cued2 ]] && echo "$cued2"
  echo "Exact: share of the ticks after the warm-up showing the wanted frame. Scratch: the wanted frame or the"
  echo "one before it. Decode: the engine's frames per second over ffmpeg's on the same file and decoder threads, the"
  echo "tool converting to the format the engine cached; CPU: ffmpeg's CPU time a frame over the engine's (both"
  echo "higher when the engine does better). Longest frame lookup: the render thread's longest"
  echo "GetFrameTextures over all phases; longest lock wait: the longest of it spent waiting for the cache's"
  echo "locks. Later frames: ticks of every run that showed a frame after the"
  echo "wanted one (never right). \"?\": the probe printed no such figure (see the logs). Each phase starts"
  echo "from decks cued at its first position: standing still until they show their frame (at most 10 s)."
  [[ -f $dir/footer ]] && cat "$dir/footer"
  return 0
}

# ---- running ----------------------------------------------------------------------------------

if [[ ${1:-} == --table ]]; then
  [[ -d ${2:-} ]] || usage
  table "$2"
  exit 0
fi

runs_wanted=3
probe=$root/build/bin/movie-probe
threads=$(nproc)
fixed_threads=0
keep=
gl=1
while [[ $# -gt 1 ]]; do
  case $1 in
    --runs) runs_wanted=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --threads) threads=$2; fixed_threads=1; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --no-gl) gl=0; shift ;;
    *) usage ;;
  esac
done
clipdir=${1:-}
[[ -d $clipdir && $runs_wanted -ge 1 ]] || usage
[[ -x $probe ]] || { echo "bench_decks.sh: no movie-probe at $probe (build first)" >&2; exit 1; }

if [[ -n $keep ]]; then
  mkdir -p "$keep"
  work=$keep
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# GL runs need a display: xvfb-run -a when there is none.
gl_run=()
if [[ -z ${DISPLAY:-} ]]; then
  command -v xvfb-run >/dev/null || { echo "bench_decks.sh: no display and no xvfb-run: GL runs left out" >&2; gl=0; }
  gl_run=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")
fi

ffmpeg_format() {  # the ffmpeg name of the format the probe says the engine cached
  case $1 in
    UYVY) echo uyvy422 ;;
    YUY2) echo yuyv422 ;;
    RGBA) echo rgba ;;
    *) echo bgra ;;
  esac
}

{
  echo "## Decks keep up: movie-probe, medians of $runs_wanted"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$root" log -1 --format='%h %s' 2>/dev/null | cut -c1-72)"
  echo "$(nproc) cores, load average at the start $(cut -d' ' -f1-3 /proc/loadavg); $(if ((fixed_threads)); then echo "ffmpeg threads $threads"; else echo "ffmpeg's filter threads $threads, its decoder threads the engine's (in the table)"; fi); the probe's default budget"
} > "$work/header"

run_probe() {  # run_probe LOG ARGS...: one probe run; a failed run keeps its log and is said
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then echo "bench_decks.sh: a run failed, see $log" >&2; fi
}

for line in "${clips[@]}"; do
  clip=${line%%|*}
  file=$clipdir/$clip
  if [[ ! -s $file ]]; then
    echo "bench_decks.sh: $file is missing (scripts/make_bench_clips.sh $clipdir)" >&2
    continue
  fi
  echo "bench_decks.sh: $clip" >&2
  for ((i = 1; i <= runs_wanted; i++)); do
    run_probe "$work/$clip.nogl.$i.log" "$probe" --quiet --script "$script" "$file"
    if ((gl)); then run_probe "$work/$clip.gl.$i.log" "${gl_run[@]}" "$probe" --gl --quiet --script "$script" "$file"; fi
    run_probe "$work/$clip.flat.$i.log" "$probe" --flat-out "$file"
    frames=$(sed -nE 's/.*decoded [0-9]+ of ([0-9]+) frames.*/\1/p' "$work/$clip.flat.$i.log" | first)
    format=$(sed -nE 's/.*, format ([A-Za-z0-9]+),.*/\1/p' "$work/$clip.flat.$i.log" | first)
    if [[ -n $frames ]]; then
      # Wall, user and system seconds of the tool's run.
      TIMEFORMAT='%R %U %S'
      # As many decoder threads as the engine's deck got (its budget may allow fewer than the cores).
      dthreads=$(sed -nE 's/.*, decoder threads ([0-9]+);.*/\1/p' "$work/$clip.flat.$i.log" | first)
      if ((fixed_threads)) || [[ -z $dthreads || $dthreads -lt 1 ]]; then dthreads=$threads; fi
      if { time ffmpeg -nostdin -v error -threads "$dthreads" -filter_threads "$threads" -i "$file" -an \
             -pix_fmt "$(ffmpeg_format "$format")" -f null - 2>> "$work/$clip.flat.$i.log"; } 2> "$work/$clip.flat.$i.time"; then
        awk -v n="$frames" '{ printf "%.2f %.2f\n", n / $1, ($2 + $3) * 1000 / n }' "$work/$clip.flat.$i.time" \
          > "$work/$clip.flat.$i.tool"
      fi
    fi
  done
done

if [[ -s $clipdir/$decks_clip ]]; then
  echo "bench_decks.sh: two decks, $decks_clip" >&2
  for ((i = 1; i <= runs_wanted; i++)); do
    run_probe "$work/decks2.nogl.$i.log" "$probe" --quiet --decks 2 --script "$script" "$clipdir/$decks_clip"
    if ((gl)); then
      run_probe "$work/decks2.gl.$i.log" "${gl_run[@]}" "$probe" --gl --quiet --decks 2 --script "$script" "$clipdir/$decks_clip"
    fi
  done
fi

echo "Load average at the end $(cut -d' ' -f1-3 /proc/loadavg)." > "$work/footer"
table "$work"
