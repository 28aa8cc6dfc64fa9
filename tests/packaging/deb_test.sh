#!/usr/bin/env bash
# The Debian packages: built as scripts/build-deb.sh builds them, checked as
# files (lintian without errors or warnings, Debian's hardening in every
# program and library, the dependencies, the RUNPATHs), built a second time as
# a newer build of the same sources (version <version>+b1, cpack only), and
# then tried on a fresh Debian 12 system: deb_root_test.sh installs them
# there, runs the examples, the tool and the service, upgrades them to the
# newer build, purges them and lists what is left.
#
# Needs root (mmdebstrap, systemd-nspawn). Everything it makes stays in the
# build folder (the packages, the newer ones in deb-next/, the system in
# deb-root/, removed at the end unless KL_KEEP_ROOT is set; its logs in
# deb-root/log/); nothing is installed on this machine.
#   deb_test.sh [build dir]     (default: build-deb under the checkout)
set -u
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$top/build-deb}

if [ "$(id -u)" -ne 0 ]; then
    echo "FAIL: deb_test.sh builds a Debian system and must run as root (scripts/test.sh runs it in CI)"
    exit 1
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
# One run at a time in a build folder.
exec 9>"$build/.deb-test.lock"
flock 9

. "$top/tests/packaging/failures.sh"
started=$(date +%s)
log=$(mktemp -d "${TMPDIR:-/tmp}/deb-test.XXXXXX")
trap 'rm -rf "$log"' EXIT

echo "== building the packages in $build"
bash "$top/scripts/build-deb.sh" "$build" >"$log/build.log" 2>&1 || { tail -50 "$log/build.log"; die "building"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
packages="libautomation1 libkasixcpp1 liblistarcpp1 kasix kasix-dev kasix-emulator kasix-service kasix-central"
rm -rf "$build/deb-packages"
mkdir -p "$build/deb-packages"
for p in $packages; do
    deb=$(ls "$build/${p}_${version}_"*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || die "no package $p of version $version"
    cp "$deb" "$build/deb-packages/"
done
[ "$(ls "$build"/*.deb | wc -l)" = "$(echo $packages | wc -w)" ] ||
    fail "cpack made other packages than $packages: $(cd "$build" && ls *.deb)"
debs=("$build"/deb-packages/*.deb)
echo "   $(($(date +%s) - started)) s"

echo "== lintian: no error, no warning, nothing about hardening"
lintian --fail-on error,warning --display-info "${debs[@]}" >"$log/lintian.txt" 2>&1 ||
    fail "lintian: $(grep -E '^[EW]:' "$log/lintian.txt")"
grep -E ': hardening-' "$log/lintian.txt" && fail "lintian finds binaries built without Debian's hardening"
# And as the loader sees it: read-only relocations, bound at once, the
# fortified functions of the C library where any are called.
unpacked=$log/unpacked
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
while read -r elf; do
    readelf -lW "$elf" | grep -q GNU_RELRO || fail "${elf#"$unpacked"} has no read-only relocations"
    readelf -dW "$elf" | grep -qE 'FLAGS.*\bNOW\b' || fail "${elf#"$unpacked"} is not bound at once"
done < <(find "$unpacked" -type f \( -path '*/bin/*' -o -name '*.so*' \) -exec sh -c \
             'head -c4 "$1" | grep -q ELF && echo "$1"' _ {} \;)
for elf in usr/bin/kasix-service usr/bin/fiscal-emulator usr/bin/kasix-central; do
    nm -D "$unpacked/$elf" | grep -q '__.*_chk@' || fail "$elf calls no fortified function"
done

echo "== the dependencies"
depends() { dpkg-deb -f "$build/deb-packages/${1}_${version}_"*.deb Depends | tr ',' '\n' | sed 's/^ *//'; }
while read -r p expected; do
    for dependency in $expected; do
        depends "$p" | grep -qE "^${dependency//+/\\+}( |$)" ||
            fail "$p does not depend on $dependency: $(depends "$p" | tr '\n' ',')"
    done
done <<DEPENDS
kasix libautomation1 fonts-freefont-ttf libcairo2 libcups2 libfontconfig1 libgdk-pixbuf-2.0-0
liblistarcpp1 fonts-freefont-ttf libcairo2
libkasixcpp1 kasix
kasix-dev kasix libautomation1 libkasixcpp1 liblistarcpp1
kasix-emulator libsqlite3-0
kasix-service kasix libsqlite3-0
kasix-central libpq5 libpaho-mqtt1.3
DEPENDS
for p in kasix kasix-dev kasix-service libkasixcpp1; do
    depends "$p" | grep -E '^(kasix|lib(automation|kasixcpp|listarcpp)1) ' | grep -vF "(= $version)" &&
        fail "$p depends on another version of the packages of this build"
done
# The service and the tool load the serial library by name: their RUNPATH
# leads to the components' folder.
libdir=$(cd "$unpacked" && dirname "$(find usr/lib -path '*/kasix/libKasix.so')")
for program in kasix-service kasix-tool; do
    runpath=$(readelf -d "$unpacked/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$(cd "$unpacked/usr/bin" && realpath -m --relative-to="$unpacked" "${runpath/\$ORIGIN/.}")" = "$libdir" ] ||
        fail "$program's RUNPATH \"$runpath\" does not lead to /$libdir"
done

echo "== the newer build of the same sources: $version+b1"
rm -rf "$build/deb-next"
(cd "$build" && cpack -G DEB -B "$build/deb-next" -D "CPACK_DEBIAN_PACKAGE_VERSION=$version+b1") \
    >"$log/cpack-next.log" 2>&1 || { cat "$log/cpack-next.log"; die "cpack of the newer build"; }
rm -rf "$build/deb-next/_CPack_Packages"

echo "== on a fresh Debian 12 system"
bash "$top/tests/packaging/deb_root_test.sh" "$build/deb-packages" "$build/deb-next" "$build/deb-root" ||
    failures=$((failures + 1))

echo "   $(($(date +%s) - started)) s in all"
[ $failures -eq 0 ] || exit 1
echo "the packages are clean, install, work, upgrade and purge on a fresh Debian 12 system"
