#!/usr/bin/env bash
# The service's demonstration: installs what is missing, builds, starts the
# fiscal printer emulator on a pseudo-terminal and kasix-service on it, sends
# one sale receipt with curl, shows the answer and the receipt on the paper
# roll, sends the same request id again (the stored answer, nothing printed),
# then stops both by their process ids. Exits non-zero when a step fails.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

say() { printf '\n== %s\n' "$*"; }
die() { printf 'kasix-service demo: %s\n' "$*" >&2; exit 1; }

say "Installing what is missing"
bash scripts/install-deps.sh
command -v curl >/dev/null || die "curl is missing"

run=$(mktemp -d "${TMPDIR:-/tmp}/kasix-service-demo.XXXXXX")
build=${DEMO_BUILD_DIR:-$top/build-demo}
say "Building in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKL_TESTS=OFF -DKL_BENCH=OFF \
    >"$run/configure.log" 2>&1 || { cat "$run/configure.log"; die "configuring failed"; }
cmake --build "$build" -j "$(nproc)" --target kasix-service fiscal-emulator Korvan ||
    die "building failed"
bin=$build/bin

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid"
            wait "$pid" 2>/dev/null || true
        fi
    done
}
trap stop_all EXIT

say "Starting the fiscal printer emulator in $run"
"$bin/fiscal-emulator" --link "$run/ttyFISCAL" --db "$run/fiscal-memory.sqlite" \
    --paper "$run/paper-roll.txt" --pid-file "$run/emulator.pid" >"$run/emulator.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$run/emulator.pid" ] && break
    sleep 0.05
done
[ -s "$run/emulator.pid" ] || { cat "$run/emulator.log"; die "the emulator did not start"; }

cat >"$run/config.json" <<JSON
{
  "listen": {"address": "127.0.0.1", "port": 0},
  "journal_dir": "$run/journal",
  "printers": [{"id": "till1", "port": "$run/ttyFISCAL"}]
}
JSON
say "Starting kasix-service"
LD_LIBRARY_PATH=$build/lib "$bin/kasix-service" --config "$run/config.json" \
    --port-file "$run/port" >"$run/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
    [ -s "$run/port" ] && break
    sleep 0.05
done
[ -s "$run/port" ] || { cat "$run/service.log"; die "the service did not start"; }
url="http://127.0.0.1:$(cat "$run/port")"
echo "listening on $url"

receipt='{"lines":[{"text":"Sok od portokal 1 litar","price":45.5,"tax_rate":18},
                   {"text":"Leb","quantity":2,"price":30,"tax_group":"Б"}],
          "payments":[{"way":"cash","amount":200}],"message1":"Hvala"}'
say "curl -X POST $url/printers/till1/receipts -H 'Idempotency-Key: demo-1' -d '...'"
curl -sS -X POST "$url/printers/till1/receipts" -H 'Content-Type: application/json' \
    -H 'Idempotency-Key: demo-1' -d "$receipt" -o "$run/answer.json" -w '%{http_code}\n' |
    grep -qx 200 || { cat "$run/answer.json"; die "the receipt was refused"; }
python3 -m json.tool "$run/answer.json"

say "The same request id again: the stored answer, nothing printed"
curl -sS -X POST "$url/printers/till1/receipts" -H 'Content-Type: application/json' \
    -H 'Idempotency-Key: demo-1' -d "$receipt" -D - -o /dev/null | grep -i '^Idempotent-Replayed'

say "The paper roll"
cat "$run/paper-roll.txt"
[ "$(grep -c 'FISKALEN ISECOK' "$run/paper-roll.txt")" = 1 ] || die "expected one receipt"
say "The page: $url/ (while the service runs); the files stay in $run"
