#!/usr/bin/env bash
# The archive tool side by side with GNU tar, bsdtar and zip/unzip on three shapes of input:
# many small files, fifty large ones, one huge one. Prints each peer's median time and the
# ratio morvane / peer per operation and shape, the system calls per extracted file of
# morvane and tar, and the speed-up of --jobs where the tool has it.
#
#   bench/vs_tar.sh [MORVANE]        (default: build/default/tools/morvane)
#
# Settings (environment):
#   BENCH_DIR    where fixtures and outputs go (default: a new folder under $TMPDIR); kept
#                when given, removed at the end otherwise
#   SMALL_COUNTS counts of small files, 1 to 8 KiB each in nested folders (default "5000 20000")
#   LARGE_COUNT  files of LARGE_MIB MiB each (default 50 of 20)
#   HUGE_MIB     size of the one huge file in MiB (default 256; 2048 for a 2 GiB file)
#   SHAPES       which shapes to run (default "small large huge")
#   RUNS         timed runs per command (default 5), after one warm-up run
#   JOBS         the --jobs counts whose speed-up is measured (default "1 2 4 8")
#
# Peers are installed by scripts/setup-deps.sh bench. Every run reads its input from the
# page cache (the warm-up loads it); creation is timed up to the archive's flush to the disk
# for every peer (tar is shown without the flush too), since the tool's archive is flushed.
set -euo pipefail

morvane=$(realpath "${1:-build/default/tools/morvane}")
small_counts=${SMALL_COUNTS:-5000 20000}
large_count=${LARGE_COUNT:-50}
large_mib=${LARGE_MIB:-20}
huge_mib=${HUGE_MIB:-256}
shapes=${SHAPES:-small large huge}
runs=${RUNS:-5}
jobs_counts=${JOBS:-1 2 4 8}

for tool in hyperfine tar bsdtar zip unzip strace python3 sync; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup-deps.sh bench)" >&2; exit 1; }
done
[ -x "$morvane" ] || { echo "missing: $morvane (build the tool first)" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
work=$(realpath "$work")

has_jobs=0
"$morvane" archive extract --help 2>/dev/null | grep -q -- '--jobs' && has_jobs=1

# --- fixtures ---------------------------------------------------------------------------

# Small: files of 1 to 8 KiB, 100 to a folder, ten folders to a parent (a/b/fNNNNN.dat).
make_small() { # count, folder
    python3 - "$1" "$2" <<'EOF'
import os, random, sys
count, root = int(sys.argv[1]), sys.argv[2]
rng = random.Random(count)
for i in range(count):
    folder = os.path.join(root, "set%02d" % (i // 1000), "group%02d" % (i // 100 % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.dat" % i), "wb") as out:
        out.write(rng.randbytes(rng.randint(1024, 8192)))
EOF
}

make_large() { # count, MiB each, folder
    for ((i = 0; i < $1; i++)); do
        head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$3/large$(printf %03d "$i").dat"
    done
}

# The fixture's source folder, built once per shape and kept across runs in BENCH_DIR.
fixture() { # shape name, builder and its arguments before the folder
    local source="$work/$1/source"
    if [ ! -f "$work/$1/.complete" ]; then
        rm -rf "$work/$1"
        mkdir -p "$source"
        "${@:2}" "$source"
        touch "$work/$1/.complete"
    fi
}

# --- timing ------------------------------------------------------------------------------

# Median wall time in seconds of a shell command, with an untimed preparation before each run.
median() { # prepare, command
    local json="$work/timing.json"
    hyperfine --style none --warmup 1 --runs "$runs" --prepare "$1" --export-json "$json" \
        "$2" >/dev/null 2>&1 || { echo "failed: $2" >&2; return 1; }
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
}

ms() { python3 -c 'import sys; print("%.2f ms" % (float(sys.argv[1]) * 1000))' "$1"; }

ratio() {
    python3 -c 'import sys; a, b = map(float, sys.argv[1:]); print("%.2f" % (a / b) if b > 0 else "-")' "$1" "$2"
}

row() { # shape, operation, morvane seconds, then pairs of peer name and seconds
    local line
    line=$(printf '| %s | %s | %s |' "$1" "$2" "$(ms "$3")")
    local ours=$3
    shift 3
    while [ $# -gt 0 ]; do
        line+=$(printf ' %s %s: %s |' "$1" "$(ms "$2")" "$(ratio "$ours" "$2")")
        shift 2
    done
    echo "$line"
}

# --- one shape ---------------------------------------------------------------------------

run_shape() { # shape, one file's path below the source folder (with /)
    local shape=$1 member=$2
    local dir="$work/$shape" source="$work/$shape/source" out="$work/$shape/out"
    local bbb="$dir/a.bsa" tarball="$dir/a.tar" bsd="$dir/b.tar" zipped="$dir/a.zip"
    local fresh="rm -rf '$out' && mkdir -p '$out'"
    local m="'$morvane'"

    # Create (the last run's output stays for the operations below).
    local c_m c_t c_tf c_b c_z
    c_m=$(median "rm -f '$bbb'" "$m archive create '$bbb' -C '$source' . -q")
    c_t=$(median "rm -f '$tarball'" "tar -cf '$tarball' -C '$source' .")
    c_tf=$(median "rm -f '$tarball'" "tar -cf '$tarball' -C '$source' . && sync -f '$tarball'")
    c_b=$(median "rm -f '$bsd'" "bsdtar -cf '$bsd' -C '$source' . && sync -f '$bsd'")
    c_z=$(median "rm -f '$zipped'" "cd '$source' && zip -q -0 -r '$zipped' . && sync -f '$zipped'")
    row "$shape" create "$c_m" "tar+flush" "$c_tf" tar "$c_t" "bsdtar+flush" "$c_b" "zip -0+flush" "$c_z"

    local x_m x_t x_b x_z
    x_m=$(median "$fresh" "$m archive extract '$bbb' -o '$out' -q")
    x_t=$(median "$fresh" "tar -xf '$tarball' -C '$out'")
    x_b=$(median "$fresh" "bsdtar -xf '$bsd' -C '$out'")
    x_z=$(median "$fresh" "unzip -q '$zipped' -d '$out'")
    row "$shape" extract "$x_m" tar "$x_t" bsdtar "$x_b" unzip "$x_z"

    local l_m l_t l_b l_z
    l_m=$(median true "$m archive list '$bbb' >/dev/null")
    l_t=$(median true "tar -tf '$tarball' >/dev/null")
    l_b=$(median true "bsdtar -tf '$bsd' >/dev/null")
    l_z=$(median true "unzip -l '$zipped' >/dev/null")
    row "$shape" list "$l_m" "tar -t" "$l_t" "bsdtar -t" "$l_b" "unzip -l" "$l_z"

    local o_m o_t o_b o_z
    o_m=$(median "$fresh" "$m archive extract '$bbb' '$member' -o '$out' -q")
    o_t=$(median "$fresh" "tar -xf '$tarball' -C '$out' --occurrence=1 './$member'")
    o_b=$(median "$fresh" "bsdtar -xf '$bsd' -C '$out' -q './$member'")
    o_z=$(median "$fresh" "unzip -q '$zipped' '$member' -d '$out'")
    row "$shape" "one file" "$o_m" tar "$o_t" bsdtar "$o_b" unzip "$o_z"
}

# System calls per extracted file, counted over the whole process (its start included).
syscalls() { # shape, file count
    local dir="$work/$1" out="$work/$1/out" count=$2 trace="$work/strace.txt"
    local per_m per_t
    rm -rf "$out" && mkdir -p "$out"
    strace -c -f -o "$trace" "$morvane" archive extract "$dir/a.bsa" -o "$out" -q
    per_m=$(awk -v n="$count" '$NF == "total" {printf "%.1f", $(NF - 2) / n}' "$trace")
    rm -rf "$out" && mkdir -p "$out"
    strace -c -f -o "$trace" tar -xf "$dir/a.tar" -C "$out"
    per_t=$(awk -v n="$count" '$NF == "total" {printf "%.1f", $(NF - 2) / n}' "$trace")
    echo "| $1 | $count | $per_m | $per_t |"
}

# Speed-up of --jobs N over --jobs 1 on the small files, extraction and creation.
jobs_speedup() { # shape
    local dir="$work/$1" source="$work/$1/source" out="$work/$1/out" bbb="$work/$1/j.bsa"
    local m="'$morvane'" x1="" c1="" n x c
    for n in $jobs_counts; do
        x=$(median "rm -rf '$out' && mkdir -p '$out'" "$m archive extract '$dir/a.bsa' -o '$out' -q --jobs $n")
        c=$(median "rm -f '$bbb'" "$m archive create '$bbb' -C '$source' . -q --jobs $n")
        [ -n "$x1" ] || { x1=$x; c1=$c; }
        echo "| $1 | $n | $(ms "$x"): $(ratio "$x1" "$x") | $(ms "$c"): $(ratio "$c1" "$c") |"
    done
}

# Each small shape's system calls and --jobs figures are taken right after its own timings,
# before the large shapes leave the disk busy writing back what they wrote.
calls_rows=()
jobs_rows=()
echo "Medians of $runs runs; ratio = morvane's time / the peer's (below 1: morvane is faster)."
echo "The tool runs with its default --jobs (the machine's cores: $(nproc))."
echo
echo "| shape | operation | morvane | peers (median: ratio) |"
echo "|---|---|---|---|"
for shape in $shapes; do
    case $shape in
    small)
        for count in $small_counts; do
            fixture "small$count" make_small "$count" >&2
            run_shape "small$count" "set00/group00/file00042.dat"
            calls_rows+=("$(syscalls "small$count" "$count")")
            [ "$has_jobs" = 1 ] && jobs_rows+=("$(jobs_speedup "small$count")")
        done
        ;;
    large)
        fixture large make_large "$large_count" "$large_mib" >&2
        run_shape large "large$(printf %03d $((large_count / 2))).dat"
        ;;
    huge)
        fixture "huge$huge_mib" make_large 1 "$huge_mib" >&2
        run_shape "huge$huge_mib" "large000.dat"
        ;;
    esac
done

if [ ${#calls_rows[@]} -gt 0 ]; then
    echo
    echo "System calls per extracted file (strace -c -f, the whole process):"
    echo
    echo "| shape | files | morvane | tar |"
    echo "|---|---|---|---|"
    printf '%s\n' "${calls_rows[@]}"
    echo
    if [ "$has_jobs" = 1 ]; then
        echo "--jobs speed-up (time at --jobs 1 / time at --jobs N):"
        echo
        echo "| shape | jobs | extract | create |"
        echo "|---|---|---|---|"
        printf '%s\n' "${jobs_rows[@]}"
    else
        echo "(this build has no --jobs: no speed-up measured)"
    fi
fi
