#!/usr/bin/env bash
# The installed tree, as an integrator finds it: `cmake --install` into a
# fresh prefix, then
#   - the shared libraries carry the project's version and their SONAMEs, the
#     programs report the version, and so do the pkg-config files;
#   - a small program of an integrator's own (consumer/) builds against the
#     prefix once with find_package(Kasix) and once with pkg-config, and runs
#     with nothing of the build tree: the driver finds the installed serial
#     library, the runtime finds a component registered with the installed
#     regsvr;
#   - the installed example host source, built with pkg-config (the runtime,
#     and the native library for its UTF-8 routines), does the whole
#     sale through the installed component against the installed emulator.
#   install_test.sh <build dir> <source dir> <version> <pos_host_test.sh>
set -u
build=$1 source=$2 version=$3 pos_host_test=$4
dir=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
prefix=$dir/prefix
. "$source/tests/packaging/failures.sh"
# Nothing of the build tree may help the installed files.
unset LD_LIBRARY_PATH AUTOMATION_REGISTRY

cmake --install "$build" --prefix "$prefix" >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log"; echo "FAIL: cmake --install"; exit 1; }
libdir=$(cd "$prefix" && ls -d lib/*-linux-gnu 2>/dev/null | head -1)
libdir=$prefix/${libdir:-lib}

# The libraries: file, SONAME (the plain file name for the serial library,
# which is loaded by that name, and for the components, loaded by path).
while read -r file soname; do
    path=$libdir/$file
    if [ ! -f "$path" ]; then
        fail "$file is not installed"
        continue
    fi
    got=$(readelf -d "$path" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$got" = "$soname" ] || fail "$file has the SONAME \"$got\", not \"$soname\""
done <<LIBS
libautomation.so.$version libautomation.so.${version%%.*}
libkasixcpp.so.$version libkasixcpp.so.${version%%.*}
liblistarcpp.so.$version liblistarcpp.so.${version%%.*}
kasix/libKorvan.so libKorvan.so
kasix/libKasix.so libKasix.so
kasix/libListar.so libListar.so
LIBS
for link in libautomation.so libkasixcpp.so liblistarcpp.so; do
    [ -L "$libdir/$link" ] || fail "the link $link for the linker is missing"
done
for header in kasix/Kasix.h listar/listar.h korvan/korvan.h automation/com.h platform/failure.h \
              platform/utf.h \
              platform/printer.h KasixProj.h ListarLib.h; do
    [ -f "$prefix/include/kasix/$header" ] || fail "the header $header is not installed"
done
for f in share/kasix/idl/Kasix.idl share/kasix/idl/Listar.idl share/doc/kasix/README.md \
         share/doc/kasix/CHANGELOG.md share/man/man1/regsvr.1.gz share/man/man1/fiscal-emulator.1.gz \
         share/man/man1/kasix-tool.1.gz share/man/man1/kasix-service.1.gz; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# The integrators' reference: every page and example of docs/, as in the tree.
(cd "$source" && { git ls-files -- docs 2>/dev/null | grep . || find docs -type f; }) |
    grep -v '^docs/api/' |
    while read -r f; do
        cmp -s "$source/$f" "$prefix/share/doc/kasix/$f" || echo "$f"
    done >"$dir/docs-missing.txt"
[ -s "$dir/docs-missing.txt" ] &&
    fail "not installed as in the tree: $(tr '\n' ' ' <"$dir/docs-missing.txt")"
for program in regsvr fiscal-emulator kasix-tool kasix-service; do
    got=$("$prefix/bin/$program" --version 2>&1)
    [ "$got" = "$program $version" ] || fail "$program --version says \"$got\""
done
export PKG_CONFIG_PATH=$libdir/pkgconfig
for pc in automation korvan kasix listar; do
    got=$(pkg-config --modversion "$pc" 2>&1)
    [ "$got" = "$version" ] || fail "pkg-config $pc reports \"$got\""
done

# The integrator's program: first unregistered, then registered with the
# installed regsvr into a registry of the test's own.
expected_output() { # <registration> [without-korvan]
    [ -n "${2:-}" ] || echo "korvan InitComm -20"
    cat <<OUT
kasix version 8208/140508
kasix LNStr 00042
kasix InicirajPort -20
listar x 0.0
automation SysStringLen 4
automation KasixProj.Kasix $1
OUT
}
check_consumer() { # <how built> <program> [env...]
    local how=$1 program=$2 without=
    shift 2
    [ "$how" != pkg-config-without-korvan ] || without=1
    export AUTOMATION_REGISTRY=$dir/registry-$how
    env "$@" "$program" >"$dir/out-$how.txt" 2>&1
    diff <(expected_output "not registered" $without) "$dir/out-$how.txt" >/dev/null ||
        fail "the consumer built with $how: $(diff <(expected_output "not registered" $without) "$dir/out-$how.txt")"
    "$prefix/bin/regsvr" -s "$libdir/kasix/libKasix.so" || fail "the installed regsvr failed"
    env "$@" "$program" >"$dir/out-$how.txt" 2>&1
    diff <(expected_output registered $without) "$dir/out-$how.txt" >/dev/null ||
        fail "the consumer built with $how, registered: $(diff <(expected_output registered $without) "$dir/out-$how.txt")"
    unset AUTOMATION_REGISTRY
}

if cmake -S "$source/tests/packaging/consumer" -B "$dir/consumer-cmake" -G Ninja \
         -DCMAKE_PREFIX_PATH="$prefix" >"$dir/cmake.log" 2>&1 &&
   cmake --build "$dir/consumer-cmake" >>"$dir/cmake.log" 2>&1; then
    # CMake links by full path and puts the prefix's folders into RUNPATH.
    check_consumer find_package "$dir/consumer-cmake/consumer"
else
    cat "$dir/cmake.log"
    fail "the consumer does not build with find_package(Kasix)"
fi

# With pkg-config the prefix is the loader's business: LD_LIBRARY_PATH, as for
# any library outside the system's folders.
if c++ -std=c++20 -o "$dir/consumer-pc" "$source/tests/packaging/consumer/consumer.cpp" \
       $(pkg-config --cflags --libs kasix listar korvan automation) >"$dir/pc.log" 2>&1; then
    check_consumer pkg-config "$dir/consumer-pc" LD_LIBRARY_PATH="$libdir"
else
    cat "$dir/pc.log"
    fail "the consumer does not build with pkg-config"
fi

# Not linked with the serial library, the program reaches it only through the
# driver, which finds it in its own installed folder (kasix/ is not on the
# loader's path here).
if c++ -std=c++20 -DCONSUMER_WITHOUT_KORVAN -o "$dir/consumer-nk" \
       "$source/tests/packaging/consumer/consumer.cpp" \
       $(pkg-config --cflags --libs kasix listar automation) >"$dir/nk.log" 2>&1; then
    check_consumer pkg-config-without-korvan "$dir/consumer-nk" LD_LIBRARY_PATH="$libdir"
else
    cat "$dir/nk.log"
    fail "the consumer without the serial library does not build with pkg-config"
fi

example=$prefix/share/doc/kasix-dev/examples/pos_host.cpp
if [ ! -f "$example" ]; then
    fail "the example host's source is not installed"
elif c++ -std=c++20 -o "$dir/pos_host" "$example" $(pkg-config --cflags --libs automation kasix) \
         >"$dir/pos_host.log" 2>&1; then
    LD_LIBRARY_PATH=$libdir bash "$pos_host_test" "$dir/pos_host" "$prefix/bin/fiscal-emulator" \
        "$prefix/bin/regsvr" "$libdir/kasix/libKasix.so" ||
        fail "the example host against the installed files"
else
    cat "$dir/pos_host.log"
    fail "the installed example host does not build with pkg-config"
fi

[ $failures -eq 0 ] || exit 1
echo "the installed tree works with find_package and with pkg-config"
