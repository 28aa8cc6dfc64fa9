#!/usr/bin/env bash
# Builds the Debian packages (cmake/Packaging.cmake) into <build dir>: a build
# for /usr with the flags Debian builds its packages with (dpkg-buildflags
# with every hardening feature; on Debian 12: -D_FORTIFY_SOURCE=2,
# -fstack-protector-strong, -Wformat -Werror=format-security, read-only
# relocations and immediate binding, -Wl,-z,relro -Wl,-z,now; the compiler
# makes position-independent programs by itself), then `cpack -G DEB`.
#   build-deb.sh [build dir] [cmake options...]     (default: build-deb)
# The packages land in <build dir>.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build-deb}
[ $# -eq 0 ] || shift
cd "$top"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flag() { dpkg-buildflags --get "$1"; }
# CMake reads no CPPFLAGS: the preprocessor's (fortify) go with the compilers'.
cflags="$(flag CFLAGS) $(flag CPPFLAGS)"
cxxflags="$(flag CXXFLAGS) $(flag CPPFLAGS)"
ldflags=$(flag LDFLAGS)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DKL_TESTS=OFF -DKL_BENCH=OFF -DKL_WERROR=ON \
      "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cxxflags" \
      "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
      "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" "$@"
jobs=$(nproc)
cmake --build "$build" -j "$((jobs < 8 ? jobs : 8))"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
