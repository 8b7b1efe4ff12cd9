#!/usr/bin/env bash
# make fuzz: builds every decoder harness with clang against libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of its
# own, then runs each harness for SECONDS and prints one line per harness.
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS] [JOBS]
#   FUZZERS="zip-decompress reg-hive" scripts/fuzz.sh   (only these)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-$(nproc)}

# clang with Debian's compiler-rt (libFuzzer and the sanitizer runtimes) and
# llvm-symbolizer for readable reports; the normal build needs none of them.
./scripts/install-deps.sh clang libclang-rt-dev llvm

# Coverage for libFuzzer and the sanitizers in every library, so that the
# harnesses see into the decoders they call.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DTALLIVEX_FUZZ=ON -DTALLIVEX_BUILD_TESTS=OFF -DTALLIVEX_BUILD_BENCH=OFF -DTALLIVEX_WERROR=OFF
fi
cmake --build "$build_dir" --target fuzzers -j "$jobs"
exec ./scripts/run-fuzzers.sh "$build_dir" "$seconds"
