#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (build/fuzz) and runs
# them over their corpora in fuzz/corpus/<target>/.
#
#   --quick         every target over its corpus and then for a few seconds,
#                   several targets at once (the test command's step)
#   --seconds N     how long each target runs (default 600; 10 with --quick)
#   --workers N     processes per target (libFuzzer's -jobs and -workers)
#   --targets "A B" only these targets, one after another
#   --merge         afterwards, add the new inputs that reach new code to the
#                   committed corpus
#
# New inputs go to build/fuzz/new-corpus/<target>/, never to the committed
# corpus unless --merge; inputs that crash, hang or run out of memory go to
# build/fuzz/findings/<target>/, and any of them fails the run. Each run ends
# with a line per target: its executions and findings.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_FUZZ_BUILD_DIR:-$here/build/fuzz}"
jobs="${TARROW_JOBS:-$(nproc)}"

quick=0
seconds=""
workers=1
targets=""
merge=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --seconds) seconds="$2"; shift ;;
    --workers) workers="$2"; shift ;;
    --targets) targets="$2"; shift ;;
    --merge) merge=1 ;;
    *) echo "fuzz: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$seconds" ] || seconds=$([ $quick -eq 1 ] && echo 10 || echo 600)
[ -n "$targets" ] || targets="$(ls "$here/fuzz/corpus")"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARROW_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" -j "$jobs"

# Every process this script starts, so that an interrupted run ends them
# (each by its own id) rather than leaving them running.
pids=()
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT

# Starts one target in the background, its logs in build/fuzz/logs/<target>/.
start_target() {
  local target="$1"
  local logs="$build/logs/$target" new="$build/new-corpus/$target" findings="$build/findings/$target"
  rm -rf "$logs" "$findings"
  mkdir -p "$logs" "$new" "$findings"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
    -print_final_stats=1 -artifact_prefix="$findings/")
  [ "$workers" -le 1 ] || options+=(-jobs="$workers" -workers="$workers")
  # libFuzzer writes each job's log to the folder it runs in; exec keeps the
  # id of the background process the fuzzer's own.
  (cd "$logs" && exec "$build/fuzz/fuzz_$target" "${options[@]}" "$new" "$here/fuzz/corpus/$target") \
    >"$logs/main.log" 2>&1 &
  pids+=($!)
}

merge_target() {
  local target="$1"
  "$build/fuzz/fuzz_$target" -merge=1 "$here/fuzz/corpus/$target" "$build/new-corpus/$target" \
    >"$build/logs/$target/merge.log" 2>&1
}

report() {
  local target="$1" executions findings
  # With several workers, libFuzzer's own log repeats each worker's lines:
  # count the workers' logs alone then.
  local logs=("$build/logs/$target"/fuzz-*.log)
  [ -e "${logs[0]}" ] || logs=("$build/logs/$target/main.log")
  executions=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{ sum += $1 } END { print sum + 0 }')
  findings=$(find "$build/findings/$target" -type f | wc -l)
  printf 'fuzz: %-20s %12d executions  %d findings\n' "$target" "$executions" "$findings"
  [ "$findings" -eq 0 ] || find "$build/findings/$target" -type f -printf 'fuzz:   %p\n'
  return $((findings > 0))
}

if [ $quick -eq 1 ]; then
  # A few seconds each: up to one target per core at once.
  for target in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    start_target "$target"
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
else
  for target in $targets; do
    start_target "$target"
    wait "${pids[-1]}" || true
  done
fi
pids=()
if [ $merge -eq 1 ]; then
  for target in $targets; do merge_target "$target"; done
fi

status=0
for target in $targets; do report "$target" || status=1; done
exit $status
