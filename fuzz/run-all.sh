#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and fails on any finding: a
# crash, a sanitizer report, a leak, an input slower than the timeout (5 s), or one that
# makes a reader allocate more than the memory limits (one allocation over 64 MiB, which is
# thousands of times what an input of at most 16 KiB could hold, or 1 GiB in all).
#
#   fuzz/run-all.sh <build folder> [seconds per target] [target...]
#
# Each target starts from its seed corpus fuzz/corpus/<target>/ (read only) and writes the
# inputs it finds to a scratch folder; a failing input is kept under
# <build folder>/fuzz-findings/<target>/. The last lines give each target's executions.
set -euo pipefail

build=${1:?usage: fuzz/run-all.sh <build folder> [seconds per target] [target...]}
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
findings=$build/fuzz-findings
summary=()
failed=0
passed_count=0
failed_count=0
for target in "${targets[@]}"; do
    binary=$bin_dir/${target}_fuzzer
    seeds=$source_dir/corpus/$target
    mkdir -p "$scratch/$target" "$findings/$target"
    options=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=64
             -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/$target/")
    [ -f "$source_dir/$target.dict" ] && options+=(-dict="$source_dir/$target.dict")
    echo "=== $target: ${seconds}s"
    log=$scratch/$target.log
    status=0
    "$binary" "${options[@]}" "$scratch/$target" "$seeds" >"$log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if [ "$status" -ne 0 ]; then
        failed=1
        failed_count=$((failed_count + 1))
        tail -n 60 "$log"
        summary+=("$target: FAILED (exit $status), input kept in $findings/$target/")
    else
        passed_count=$((passed_count + 1))
        grep -E '^#[0-9]+' "$log" | tail -n 1 || true # coverage and corpus at the end
        summary+=("$target: ${executions:-?} executions, ${rate:-?} per second")
    fi
done

echo "=== fuzzing summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
echo "fuzzing: $passed_count passed, $failed_count failed"
exit $failed
