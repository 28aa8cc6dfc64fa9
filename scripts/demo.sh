#!/usr/bin/env bash
# The README's first command: installs what is missing, builds, starts the
# fiscal printer emulator on a pseudo-terminal, runs a whole sale, a refund, a
# cash entry, header lines, the status lines, an X report and the day's totals
# through Kasix (late bound, by ProgID), prints a draft document through Listar
# to the built-in PDF printer when that example is there, shows the paper roll
# and says where the PDF is, then stops the emulator by its process id.
# Exits non-zero when any step fails.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

say() { printf '\n== %s\n' "$*"; }
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

say "Installing what is missing"
bash scripts/install-deps.sh

run=$(mktemp -d "${TMPDIR:-/tmp}/kasix-demo.XXXXXX")
build=${DEMO_BUILD_DIR:-$top/build-demo}
say "Building in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKL_TESTS=OFF -DKL_BENCH=OFF \
    >"$run/configure.log" 2>&1 || { cat "$run/configure.log"; die "configuring failed"; }
cmake --build "$build" -j "$(nproc)" || die "building failed"

bin=$build/bin
lib=$build/lib
[ -x "$bin/fiscal-emulator" ] || die "the emulator was not built ($bin/fiscal-emulator)"
[ -f "$lib/libKorvan.so" ] || die "the serial library was not built ($lib/libKorvan.so)"

emulator_pid=
stop_emulator() {
    if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
        kill -TERM "$emulator_pid"
        wait "$emulator_pid" 2>/dev/null || true
    fi
    emulator_pid=
}
trap stop_emulator EXIT

say "Starting the fiscal printer emulator in $run"
"$bin/fiscal-emulator" --link "$run/ttyFISCAL" --db "$run/fiscal-memory.sqlite" \
    --paper "$run/paper-roll.txt" --state-file "$run/state.json" \
    --pid-file "$run/emulator.pid" >"$run/emulator.log" 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
    [ -s "$run/emulator.pid" ] && break
    kill -0 "$emulator_pid" 2>/dev/null || { cat "$run/emulator.log"; die "the emulator stopped"; }
    sleep 0.05
done
[ -s "$run/emulator.pid" ] || die "the emulator did not start"
cat "$run/emulator.log"

export KORVAN_PORT1=$run/ttyFISCAL
export AUTOMATION_REGISTRY=$run/registry
export LISTAR_PDF_DIR=$run/pdf
export LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
mkdir -p "$LISTAR_PDF_DIR"

[ -x "$bin/regsvr" ] && [ -f "$lib/libKasix.so" ] && [ -x "$bin/pos_host" ] ||
    die "the automation pieces (regsvr, libKasix.so, pos_host) were not built"

say "Registering the components into $AUTOMATION_REGISTRY"
"$bin/regsvr" "$lib/libKasix.so" || die "registering libKasix.so failed"
if [ -f "$lib/libListar.so" ]; then
    "$bin/regsvr" "$lib/libListar.so" || die "registering libListar.so failed"
fi

say "A whole sale, a refund, a cash entry, header lines, status, X report, day totals"
"$bin/pos_host" 1 || die "the point-of-sale run failed"

pdf_note="no draft document example was built, so no PDF was printed"
if [ -x "$bin/delivery_note" ]; then
    say "A delivery note through Listar on the PDF printer"
    (cd "$LISTAR_PDF_DIR" && "$bin/delivery_note") || die "printing the delivery note failed"
    pdfs=$(find "$LISTAR_PDF_DIR" -name '*.pdf' -print)
    [ -n "$pdfs" ] || die "the delivery note left no PDF in $LISTAR_PDF_DIR"
    pdf_note="the delivery note is $pdfs"
fi

say "The paper roll ($run/paper-roll.txt)"
cat "$run/paper-roll.txt"

echo "PDF: $pdf_note"

say "Stopping the emulator (process $emulator_pid)"
kill -TERM "$emulator_pid"
status=0
wait "$emulator_pid" || status=$?
emulator_pid=
[ "$status" -eq 0 ] || die "the emulator ended with status $status"

say "Done"
echo "Paper roll:     $run/paper-roll.txt"
echo "Fiscal memory:  $run/fiscal-memory.sqlite"
echo "PDF:            $pdf_note"
