#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and fails on any finding: a
# crash, a sanitizer report, a leak, an input slower than the timeout (5 s), or one that
# makes a reader allocate more than the memory limits (one allocation over 64 MiB, which is
# thousands of times what an input of at most 16 KiB could hold, or 1 GiB in all).
#
#   fuzz/run-all.sh [options] <build folder> [seconds per target] [target...]
#
#   --workers N   fuzz each target with N processes (libFuzzer -fork=N); 1, the default,
#                 runs one process, as CI does
#   --out DIR     keep the inputs each target finds in DIR/<target>/ (default: a scratch
#                 folder, removed at the end)
#   --merge       afterwards, add to fuzz/corpus/<target>/ the found inputs that reach code
#                 its inputs do not (libFuzzer -merge=1 over edges alone, without hit
#                 counts, which keeps the seed corpus small)
#
# Each target starts from its seed corpus fuzz/corpus/<target>/ (read only) and writes the
# inputs it finds to the output folder; a failing input is kept under
# <build folder>/fuzz-findings/<target>/. The last lines give each target's executions.
set -euo pipefail

usage="usage: fuzz/run-all.sh [--workers N] [--out DIR] [--merge] <build folder> [seconds per target] [target...]"
workers=1
out=
merge=0
while [ $# -gt 0 ]; do
    case $1 in
    --workers) workers=${2:?$usage}; shift 2 ;;
    --out) out=${2:?$usage}; shift 2 ;;
    --merge) merge=1; shift ;;
    --) shift; break ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
done
[[ $workers =~ ^[1-9][0-9]*$ ]] || { echo "--workers takes a count of 1 or more" >&2; exit 2; }
build=${1:?$usage}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
source_dir=$(cd "$(dirname "$0")" && pwd)
bin_dir=$build/fuzz

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for binary in "$bin_dir"/*_fuzzer; do
        targets+=("$(basename "$binary" _fuzzer)")
    done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $bin_dir" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -n "$out" ] || out=$scratch
findings=$build/fuzz-findings
summary=()
failed=0
passed_count=0
failed_count=0
for target in "${targets[@]}"; do
    binary=$bin_dir/${target}_fuzzer
    seeds=$source_dir/corpus/$target
    mkdir -p "$out/$target" "$findings/$target"
    options=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=64
             -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/$target/")
    # Several processes: every crash, slow input and excess of memory ends the run, as in
    # a single process (fork mode would go on past the last two).
    if [ "$workers" -gt 1 ]; then
        options+=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
    fi
    [ -f "$source_dir/$target.dict" ] && options+=(-dict="$source_dir/$target.dict")
    echo "=== $target: ${seconds}s, $workers worker(s)"
    log=$scratch/$target.log
    status=0
    "$binary" "${options[@]}" "$out/$target" "$seeds" >"$log" 2>&1 || status=$?
    if [ "$workers" -gt 1 ]; then # the parent's progress lines: "#<runs>: cov: ... exec/s <n> ..."
        last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
        executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
        rate=$(sed -nE 's/.* exec\/s ([0-9]+).*/\1/p' <<<"$last")
    else
        last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
        executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    fi
    if [ "$status" -ne 0 ]; then
        failed=1
        failed_count=$((failed_count + 1))
        tail -n 60 "$log"
        summary+=("$target: FAILED (exit $status), input kept in $findings/$target/")
        continue
    fi
    passed_count=$((passed_count + 1))
    echo "$last" # coverage and corpus at the end
    summary+=("$target: ${executions:-?} executions, ${rate:-?} per second")
    if [ "$merge" -eq 1 ]; then
        before=$(find "$seeds" -type f | wc -l)
        "$binary" -merge=1 -use_counters=0 -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=64 -max_len=16384 \
            "$seeds" "$out/$target" >"$scratch/$target.merge.log" 2>&1 ||
            { tail -n 20 "$scratch/$target.merge.log"; failed=1; }
        echo "merge: $(( $(find "$seeds" -type f | wc -l) - before )) inputs added to $seeds"
    fi
done

echo "=== fuzzing summary (${seconds}s per target, $workers worker(s))"
printf '%s\n' "${summary[@]}"
echo "fuzzing: $passed_count passed, $failed_count failed"
exit $failed
