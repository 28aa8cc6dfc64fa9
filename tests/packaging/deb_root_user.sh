#!/usr/bin/env bash
# Run by deb_root_test.sh inside the fresh Debian root, as an ordinary user
# (no group but their own), against the installed packages only; each
# printer is the installed emulator on a pseudo-terminal of the user's own,
# with a fresh fiscal memory.
#   deb_root_user.sh tool <work>       kasix-tool: the status and the day's totals
#   deb_root_user.sh examples <work>   the example hosts of kasix-dev and the
#       C++ examples of the reference, built from their installed sources (with
#       pkg-config and with find_package(Kasix), as their comments say), and
#       an integrator's program (tests/packaging/consumer, under /kl/tests);
#       each run against the emulator. The PDFs land in <work>/pdf-<example>,
#       for the caller to read.
set -u
mode=$1 work=$2
tests=/kl/tests
examples=/usr/share/doc/kasix-dev/examples
reference=/usr/share/doc/kasix/docs/examples
mkdir -p "$work"
cd "$work" || exit 1
. "$tests/packaging/failures.sh"
# No print server on this system: nothing listens on port 9 of the loopback.
export CUPS_SERVER=127.0.0.1:9 LC_ALL=C.UTF-8

emulator_pid=
start_emulator() { # <name>: a fresh printer on $work/printer-<name>/tty
    stop_emulator
    printer=$work/printer-$1
    rm -rf "$printer"
    mkdir -p "$printer"
    fiscal-emulator --link "$printer/tty" --db "$printer/fm.sqlite" --paper "$printer/paper.txt" \
        --pid-file "$printer/pid" >"$printer/emulator.log" 2>&1 &
    emulator_pid=$!
    for _ in $(seq 100); do [ -f "$printer/pid" ] && break; sleep 0.05; done
    [ -f "$printer/pid" ] || fail "the emulator did not come up: $(cat "$printer/emulator.log")"
    export KORVAN_PORT1=$printer/tty
}
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null
        wait "$emulator_pid" 2>/dev/null
        emulator_pid=
    fi
}
trap stop_emulator EXIT

# Runs <program> [args] with its output into <name>.out; fails unless it ends
# with 0 and says <expected>.
run_example() { # <name> <expected> <program> [args...]
    local name=$1 expected=$2
    shift 2
    rm -rf "$work/pdf-$name"
    mkdir -p "$work/pdf-$name"
    LISTAR_PDF_DIR=$work/pdf-$name KASIX_CODEPAGE=1251 "$@" >"$work/$name.out" 2>&1
    local status=$?
    [ $status -eq 0 ] || fail "$name ended with $status: $(cat "$work/$name.out")"
    grep -qF "$expected" "$work/$name.out" || fail "$name did not say \"$expected\": $(cat "$work/$name.out")"
}

case $mode in
tool)
    start_emulator tool
    # A new printer: fiscalised, no sales yet.
    kasix-tool status >tool-status.out 2>&1 || fail "kasix-tool status: $(cat tool-status.out)"
    grep -q "^  5.3 " tool-status.out || fail "kasix-tool status: $(cat tool-status.out)"
    kasix-tool day-totals >tool-totals.out 2>&1 || fail "kasix-tool day-totals: $(cat tool-totals.out)"
    grep -qx "day totals: 0.00 (tax group А 0.00, Б 0.00, В 0.00; refunds 0.00; receipts 0)" tool-totals.out ||
        fail "kasix-tool day-totals: $(cat tool-totals.out)"
    ;;
examples)
    build() { # <name> <source> <pkg-config modules...>
        local name=$1 source=$2
        shift 2
        # shellcheck disable=SC2046
        c++ -std=c++20 -o "$name" "$source" $(pkg-config --cflags --libs "$@") >"$name.build" 2>&1 ||
            fail "$name does not build: $(cat "$name.build")"
    }
    build pos_host "$examples/pos_host.cpp" automation kasix
    build delivery_note "$examples/delivery_note.cpp" automation
    build automation_sale "$reference/automation_sale.cpp" automation
    # native_sale and the integrator's program with CMake, find_package(Kasix).
    mkdir -p native_sale-src
    cp "$reference/native_sale.cpp" native_sale-src/
    cat >native_sale-src/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(native_sale LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Kasix 1.0 CONFIG REQUIRED)
add_executable(native_sale native_sale.cpp)
target_link_libraries(native_sale PRIVATE Kasix::kasix Kasix::listar)
EOF
    for project in native_sale:native_sale-src consumer:$tests/packaging/consumer; do
        name=${project%%:*} source=${project#*:}
        { cmake -S "$source" -B "$name-build" && cmake --build "$name-build"; } >"$name.build" 2>&1 ||
            fail "$name does not build with find_package(Kasix): $(cat "$name.build")"
    done

    # The whole sale through the registered component (the system registry).
    bash "$tests/automation/pos_host_test.sh" "$work/pos_host" /usr/bin/fiscal-emulator --registered \
        >pos_host.out 2>&1 || fail "pos_host: $(cat pos_host.out)"
    run_example delivery_note "The delivery note (2 pages) is" "$work/delivery_note"
    start_emulator automation_sale
    run_example automation_sale "Receipt and draft document printed." "$work/automation_sale" 1
    grep -qE "VKUPNO +186.00" "$printer/paper.txt" ||
        fail "automation_sale: the paper roll lacks its total"
    start_emulator native_sale
    run_example native_sale "day totals: 179.50 (group A 89.50, group B 90.00)" \
        "$work/native_sale-build/native_sale" 1
    grep -qE "VKUPNO +179.50" "$printer/paper.txt" ||
        fail "native_sale: the paper roll lacks its total"
    stop_emulator
    # The integrator's program: no printer; the driver finds the serial
    # library, the runtime the component in the system registry.
    KORVAN_PORT1=/nonexistent/tty "$work/consumer-build/consumer" >consumer.out 2>&1 ||
        fail "consumer ended with $?: $(cat consumer.out)"
    for line in "korvan InitComm -20" "kasix InicirajPort -20" "automation KasixProj.Kasix registered"; do
        grep -qxF "$line" consumer.out || fail "consumer did not say \"$line\": $(cat consumer.out)"
    done
    ;;
*)
    echo "usage: deb_root_user.sh tool|examples <work>"
    exit 2
    ;;
esac
[ $failures -eq 0 ]
