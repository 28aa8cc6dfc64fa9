#!/usr/bin/env bash
# The Debian packages on this machine, as an integrator installs them: build
# them with CPack, check them with lintian (no errors), install them with dpkg
# (apt for the dependencies), check that the components are registered in the
# system registry, run the example host (built from the installed source with
# pkg-config) with the installed emulator, then purge them and check that the
# registration and every installed file are gone.
#
# Needs root (it installs into /usr). The packages are purged at the end
# whatever happens. Installed copies do not shadow other builds: those find
# their own libraries through RUNPATH or LD_LIBRARY_PATH first, the component
# libraries sit in a folder of their own, and tests that use the registry name
# one ($AUTOMATION_REGISTRY), which hides the system registry.
#   deb_test.sh [build dir]     (default: build-deb under the checkout)
set -u
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$top/build-deb}
packages="kasix kasix-dev kasix-emulator kasix-service"
registry=/var/lib/automation

if [ "$(id -u)" -ne 0 ]; then
    echo "FAIL: deb_test.sh installs packages and must run as root (it is run by scripts/test.sh in CI)"
    exit 1
fi

# One run at a time on a machine: the packages and the registry are shared.
exec 9>/tmp/kl-deb-test.lock
flock 9

dir=$(mktemp -d "${TMPDIR:-/tmp}/deb-test.XXXXXX")
purge() {
    local installed
    installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $packages 2>/dev/null |
                awk '$2 != "not-installed" {print $1}')
    [ -z "$installed" ] || dpkg --purge $installed >>"$dir/purge.log" 2>&1
}
cleanup() {
    purge
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*"
    exit 1
}
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)
# Another run's leftovers would make the checks meaningless: its packages, and
# records of these components that a failed removal left behind.
purge
for record in "$registry"/*.class; do
    [ -f "$record" ] && grep -q "^Path=$libdir/kasix/" "$record" && rm -f "$record"
done

echo "== building the packages in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DKL_TESTS=OFF -DKL_BENCH=OFF -DKL_WERROR=ON >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; die "configuring the package build"; }
cmake --build "$build" -j "$(nproc)" >"$dir/build.log" 2>&1 ||
    { tail -50 "$dir/build.log"; die "building"; }
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; die "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
debs=()
for p in $packages; do
    deb=$(ls "$build/${p}_${version}_"*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || die "no package $p of version $version"
    debs+=("$deb")
done

echo "== lintian"
lintian --fail-on error "${debs[@]}" || fail "lintian reports errors"

# The dependencies on Debian's libraries, as dpkg-shlibdeps found them.
depends() { dpkg-deb -f "$1" Depends; }
for expected in "kasix:libc6 libstdc++6 libcairo2 libcups2 libfontconfig1 libgdk-pixbuf-2.0-0" \
                "kasix-emulator:libc6 libstdc++6 libsqlite3-0"; do
    p=${expected%%:*}
    got=$(depends "$build/${p}_${version}_"*.deb)
    for lib in ${expected#*:}; do
        echo "$got" | tr ',' '\n' | awk '{print $1}' | grep -qxF "$lib" ||
            fail "$p does not depend on $lib: \"$got\""
    done
done
for p in kasix-dev kasix-service; do
    got=$(depends "$build/${p}_${version}_"*.deb)
    echo "$got" | tr ',' '\n' | grep -qxE " ?kasix \(= $version\)" ||
        fail "$p depends on \"$got\", not on kasix $version"
done

echo "== dpkg -i"
dpkg -i "${debs[@]}" >"$dir/dpkg.log" 2>&1 || {
    # Dependencies missing on this machine: apt brings them and ends the
    # configuration.
    flock /tmp/kl-apt.lock apt-get -f install -y >>"$dir/dpkg.log" 2>&1
}
for p in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
    [ "$status" = installed ] || { cat "$dir/dpkg.log"; die "$p is \"$status\", not installed"; }
done
dpkg -L $packages | sort -u >"$dir/files.txt"

# The registration by postinst: one record per component, naming the
# installed library.
record_of() { grep -l "^ProgID=$1\$" "$registry"/*.class 2>/dev/null; }
for entry in KasixProj.Kasix:libKasix.so ListarLib.Listar:libListar.so; do
    progid=${entry%%:*} library=$libdir/kasix/${entry#*:}
    record=$(record_of "$progid")
    if [ -z "$record" ]; then
        fail "$progid is not registered in $registry"
    else
        grep -qx "Path=$library" "$record" || fail "the record of $progid does not name $library"
    fi
done

# The service and the tool load the serial library by name: their RUNPATH
# leads to the components' folder.
for program in kasix-service kasix-tool; do
    runpath=$(readelf -d "/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$(cd /usr/bin && realpath -m "${runpath/\$ORIGIN/.}")" = "$libdir/kasix" ] ||
        fail "$program's RUNPATH \"$runpath\" does not lead to $libdir/kasix"
done
for program in regsvr fiscal-emulator kasix-tool kasix-service; do
    got=$("/usr/bin/$program" --version 2>&1)
    [ "$got" = "$program $version" ] || fail "$program --version says \"$got\""
    [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done
[ "$(pkg-config --modversion kasix 2>&1)" = "$version" ] || fail "pkg-config does not find kasix $version"

echo "== the example host against the installed files"
if c++ -std=c++20 -o "$dir/pos_host" /usr/share/doc/kasix-dev/examples/pos_host.cpp \
       $(pkg-config --cflags --libs automation kasix) >"$dir/cc.log" 2>&1; then
    # Only the system registry: a user's registry is empty, none is named.
    (
        unset AUTOMATION_REGISTRY XDG_DATA_HOME LD_LIBRARY_PATH KORVAN_TRACE
        export HOME=$dir/home LC_ALL=C KASIX_CODEPAGE=1251
        bash "$top/tests/automation/pos_host_test.sh" "$dir/pos_host" /usr/bin/fiscal-emulator \
            --registered
    ) || fail "the example host against the installed packages"
else
    cat "$dir/cc.log"
    fail "the installed example host does not build"
fi

echo "== kasix-tool and kasix-service against the installed emulator"
unit=/lib/systemd/system/kasix-service.service
grep -qx "ExecStart=/usr/bin/kasix-service --config /etc/kasix-service/config.json .*" "$unit" ||
    fail "$unit does not start /usr/bin/kasix-service"
example=/usr/share/doc/kasix-service/examples/config.json
[ -f "$example" ] || fail "the example configuration $example is not installed"
(
    unset LD_LIBRARY_PATH KORVAN_TRACE
    export LC_ALL=C
    /usr/bin/fiscal-emulator --link "$dir/ttyFISCAL" --db "$dir/fm.sqlite" \
        --paper "$dir/paper.txt" --pid-file "$dir/emulator.pid" >"$dir/emulator.log" 2>&1 &
    emulator=$!
    service=
    stop() {
        [ -n "$service" ] && kill "$service" && wait "$service" 2>/dev/null
        kill "$emulator"
        wait "$emulator" 2>/dev/null
    }
    trap stop EXIT
    for _ in $(seq 100); do [ -f "$dir/emulator.pid" ] && break; sleep 0.05; done
    KORVAN_PORT1=$dir/ttyFISCAL /usr/bin/kasix-tool day-totals >"$dir/tool.txt" 2>&1 ||
        { cat "$dir/tool.txt" "$dir/emulator.log"; echo "kasix-tool failed"; exit 1; }

    # The example configuration with the emulator for its printer.
    sed "s|\"/dev/ttyUSB0\"|\"$dir/ttyFISCAL\"|" "$example" >"$dir/config.json"
    /usr/bin/kasix-service --config "$dir/config.json" --journal-dir "$dir/journal" --port 0 \
        --port-file "$dir/service.port" >"$dir/service.log" 2>&1 &
    service=$!
    for _ in $(seq 200); do [ -s "$dir/service.port" ] && break; sleep 0.05; done
    port=$(cat "$dir/service.port" 2>/dev/null)
    curl -sS --max-time 30 -X POST -H 'Idempotency-Key: deb-test-1' \
        -d '{"lines":[{"text":"Sok","price":45.5,"tax_rate":18}]}' \
        "http://127.0.0.1:$port/printers/till1/receipts" >"$dir/receipt.json" 2>&1
    grep -q '"receipt_number"' "$dir/receipt.json" && grep -q 'Sok' "$dir/paper.txt" ||
        { cat "$dir/receipt.json" "$dir/service.log"; echo "kasix-service failed"; exit 1; }
) || fail "the installed kasix-tool or kasix-service does not work with the installed emulator"

echo "== dpkg --purge"
dpkg --purge $packages >"$dir/purge.log" 2>&1 || { cat "$dir/purge.log"; fail "dpkg --purge"; }
for p in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
    [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p is still \"$status\""
done
for progid in KasixProj.Kasix ListarLib.Listar; do
    [ -z "$(record_of "$progid")" ] || fail "$progid is still registered in $registry"
done
while read -r f; do
    # Folders shared with other packages (/usr, /usr/lib ...) stay.
    if [ -e "$f" ] && [ ! -d "$f" ]; then
        fail "$f is still there"
    fi
done <"$dir/files.txt"
for d in "$libdir/kasix" /usr/include/kasix "$libdir/cmake/Kasix" /usr/share/doc/kasix; do
    [ ! -e "$d" ] || fail "$d is still there"
done

[ $failures -eq 0 ] || exit 1
echo "the packages install, register, work against the emulator and go cleanly"
