#!/usr/bin/env bash
# Runs each libFuzzer harness of a fuzz build for SECONDS, starting from its
# seed corpus (fuzz/corpus/<name>) plus what earlier runs found (kept in
# BUILD_DIR/fuzz-corpus/<name>), and prints one line per harness:
# executions, coverage (edges and features), crashes. A crashing input lands
# in BUILD_DIR/fuzz-findings/<name>/; copy it into fuzz/corpus/<name>/ under
# a name that says what it broke once the fault is fixed.
#
#   scripts/run-fuzzers.sh BUILD_DIR [SECONDS]     FUZZERS="a b" for a subset
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}

harnesses=()
for binary in "$build_dir"/bin/fuzz/fuzz-*; do
    name=${binary##*/fuzz-}
    if [ -n "${FUZZERS:-}" ] && [[ " $FUZZERS " != *" $name "* ]]; then
        continue
    fi
    harnesses+=("$name")
done
if [ ${#harnesses[@]} -eq 0 ]; then
    echo "No fuzz harness in $build_dir/bin/fuzz" >&2
    exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No harness may read this machine's configuration.
export TALLIVEX_CONFIG_DIR=/nonexistent/tallivex-fuzz

total_runs=0
total_crashes=0
for name in "${harnesses[@]}"; do
    corpus="$build_dir/fuzz-corpus/$name"
    findings="$build_dir/fuzz-findings/$name"
    log="$build_dir/fuzz-logs/$name.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    before=$(find "$findings" -type f | wc -l)
    "$build_dir/bin/fuzz/fuzz-$name" "$corpus" "fuzz/corpus/$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -max_len=16384 \
        -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    edges=$(echo "$coverage" | awk '{print $2}')
    features=$(echo "$coverage" | awk '{print $4}')
    crashes=$(($(find "$findings" -type f | wc -l) - before))
    if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then
        crashes=1
    fi
    total_runs=$((total_runs + ${runs:-0}))
    total_crashes=$((total_crashes + crashes))
    printf '%-16s %12s executions  coverage %5s edges %6s features  crashes %d\n' \
        "$name" "${runs:-?}" "${edges:-?}" "${features:-?}" "$crashes"
    if [ "$crashes" -ne 0 ]; then
        echo "    see $log and $findings/"
    fi
done

if [ "$total_crashes" -eq 0 ]; then
    echo "fuzz: PASS, ${#harnesses[@]} harnesses, $total_runs executions in ${seconds} s each, no crash"
    exit 0
fi
echo "fuzz: FAIL, $total_crashes crashing inputs over ${#harnesses[@]} harnesses"
exit 1
