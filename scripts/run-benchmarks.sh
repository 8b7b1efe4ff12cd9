#!/usr/bin/env bash
# Runs every benchmark of a build: the executables named Bench* in
# BUILD_DIR/bin/bench, BUILD_DIR/bench and BUILD_DIR/bin. Extra arguments go
# to each benchmark (for example --quick). Exits non-zero when a benchmark
# fails or none is found.
set -u

build_dir="${1:-build}"
shift || true

if [ ! -d "$build_dir" ]; then
    echo "run-benchmarks: no build folder '$build_dir' (run 'make build' first)" >&2
    exit 2
fi

declare -A seen=()
benchmarks=()
for folder in "$build_dir/bin/bench" "$build_dir/bench" "$build_dir/bin"; do
    [ -d "$folder" ] || continue
    for file in "$folder"/Bench*; do
        [ -f "$file" ] && [ -x "$file" ] || continue
        name="$(basename "$file")"
        # One run per benchmark, from the first folder that has it.
        [ -n "${seen[$name]:-}" ] && continue
        seen[$name]=1
        benchmarks+=("$file")
    done
done

if [ "${#benchmarks[@]}" -eq 0 ]; then
    echo "run-benchmarks: no benchmark found in $build_dir" >&2
    exit 1
fi

failed=0
for benchmark in "${benchmarks[@]}"; do
    echo "=== $(basename "$benchmark")"
    if ! "$benchmark" "$@"; then
        echo "run-benchmarks: $(basename "$benchmark") failed" >&2
        failed=1
    fi
    echo
done
exit "$failed"
