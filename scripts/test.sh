#!/usr/bin/env bash
# The README's test command: installs what is missing, builds the normal and the
# sanitizer build and the Windows DLLs, builds and tries the Debian packages,
# runs every test of each (the servers the tests need are started by the tests
# themselves), runs every fuzz target for a fixed time (scripts/fuzz.sh,
# KL_FUZZ_SECONDS each, 20 by default), and ends with the runner's summary.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKL_WERROR=ON
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKL_SANITIZE=ON -DKL_BENCH=OFF \
      -DKL_WERROR=ON
cmake --build build-asan -j "$jobs"

status=0
# The Windows DLLs, cross-built and tested under wine (set KL_WINDOWS_TESTS=0 to skip).
if [ "${KL_WINDOWS_TESTS:-1}" != 0 ]; then
    echo "== Windows builds, tests under wine"
    bash scripts/test-windows.sh || status=1
fi
# The Debian packages: built, checked with lintian, then installed, used,
# upgraded and purged on a fresh Debian 12 system booted in build-deb/
# (needs root; KL_DEB_TESTS=0 skips it).
if [ "${KL_DEB_TESTS:-1}" != 0 ]; then
    echo "== Debian packages"
    bash tests/packaging/deb_test.sh "$top/build-deb" || status=1
fi
echo "== tests, normal build"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || status=1
echo "== fuzz targets, ${KL_FUZZ_SECONDS:-20} s each (clang, libFuzzer, ASan and UBSan)"
bash scripts/fuzz.sh "${KL_FUZZ_SECONDS:-20}" || status=1
echo "== tests, sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 || status=1
exit $status
