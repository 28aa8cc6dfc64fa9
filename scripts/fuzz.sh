#!/usr/bin/env bash
# The fuzz run: configures the fuzz build with clang (build-fuzz, -DKL_FUZZ=ON:
# every library with libFuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer), builds the fuzz programs and runs each on a
# copy of its seed corpus for a fixed time (the CTest label "fuzz", the
# programs in parallel). Fails on a crash, a leak, a sanitizer report or an
# input slower than the per-input limit; the input that did it is kept in
# build-fuzz/fuzz-artifacts/<target>/.
# Usage: bash scripts/fuzz.sh [seconds per target]   (default 20; KL_FUZZ_SECONDS too)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-${KL_FUZZ_SECONDS:-20}}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKL_FUZZ=ON -DKL_TESTS=OFF -DKL_BENCH=OFF -DKL_WERROR=ON -DKL_FUZZ_SECONDS="$seconds"
cmake --build build-fuzz -j "$jobs" --target fuzz_programs
rm -rf build-fuzz/fuzz-artifacts
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"
