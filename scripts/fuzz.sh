#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build (build-fuzz/) for a bounded
# time, each starting from its seed corpus (written at build time into
# build-fuzz/seeds/<target>) and keeping what it finds in
# build-fuzz/corpus/<target>, then prints a table of runs, coverage and
# findings. With --tsan the threaded target of the ThreadSanitizer fuzz
# build (build-fuzz-tsan/) runs too. An input slower than 2 s or needing
# more than 2 GB is a finding, like a crash; the exit code is non-zero
# when any target has one.
#
#   scripts/fuzz.sh [--seconds N] [--cores N] [--tsan] [--only NAME,...]
#
# --cores N (default 1) is spread over the targets: as many run at once as
# there are cores, and when cores are left over each target runs as several
# processes (libFuzzer's fork mode, which keeps going after a finding).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=10 cores=1 tsan=0 only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --tsan) tsan=1; shift ;;
    --only) only=$2; shift 2 ;;
    *) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
logs=build-fuzz/fuzz-logs
mkdir -p "$logs"

# name binary corpus seeds
entries=()
wanted() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }
for bin in build-fuzz/fuzz/fuzz_*; do
  n=$(basename "$bin"); n=${n#fuzz_}
  wanted "$n" && entries+=("$n $bin build-fuzz/corpus/$n build-fuzz/seeds/$n")
done
if [ "$tsan" = 1 ]; then
  bin=build-fuzz-tsan/fuzz/fuzz_threaded_play
  wanted threaded_play-tsan && entries+=("threaded_play-tsan $bin build-fuzz-tsan/corpus/threaded_play build-fuzz/seeds/threaded_play")
fi
if [ ${#entries[@]} = 0 ]; then echo "fuzz.sh: no targets (build the fuzz preset first)" >&2; exit 2; fi

count=${#entries[@]}
parallel=$(( cores < count ? cores : count )); [ "$parallel" -lt 1 ] && parallel=1
workers=$(( cores / count )); [ "$workers" -lt 1 ] && workers=1

run_one() {
  local name=$1 bin=$2 corpus=$3 seeds=$4
  local art="$logs/$name-findings/"
  rm -rf "$art" "$logs/$name.rc"
  mkdir -p "$corpus" "$seeds" "$art"
  local mode=()
  [ "$workers" -gt 1 ] && mode=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/fuzz/tsan.supp" \
    "$bin" -timeout=2 -rss_limit_mb=2048 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$art" "${mode[@]}" "$corpus" "$seeds" > "$logs/$name.log" 2>&1
  echo $? > "$logs/$name.rc"
}

for e in "${entries[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  # shellcheck disable=SC2086
  run_one $e &
done
wait

status=0
printf '%-20s %8s %12s %10s %8s %8s  %s\n' target seconds runs exec/s cov corpus findings
for e in "${entries[@]}"; do
  read -r name _ corpus _ <<< "$e"
  log="$logs/$name.log"
  runs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | awk '{s+=$2} END {print s+0}')
  # fork mode reports its totals on its status lines only
  [ "$runs" = 0 ] && runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  files=$(find "$corpus" -type f | wc -l)
  found=$(find "$logs/$name-findings" -type f | wc -l)
  rc=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
  result=$found
  if [ "$rc" != 0 ] || [ "$found" != 0 ]; then result="$found (exit $rc)"; status=1; fi
  printf '%-20s %8s %12s %10s %8s %8s  %s\n' "$name" "$seconds" "${runs:-0}" \
    "$(( ${runs:-0} / (seconds > 0 ? seconds : 1) ))" "${cov:-?}" "$files" "$result"
done
for e in "${entries[@]}"; do
  read -r name _ <<< "$e"
  if [ "$(find "$logs/$name-findings" -type f | wc -l)" != 0 ] || [ "$(cat "$logs/$name.rc")" != 0 ]; then
    echo "== $name ($logs/$name.log)"
    grep -E 'ERROR|WARNING: ThreadSanitizer|SUMMARY|ALARM|Test unit written' "$logs/$name.log" | head -20
  fi
done
exit $status
