#!/usr/bin/env bash
# The example host against the printer emulator, as the README's main job
# runs it: register into a fresh registry, do the whole sale, and check that
# the receipt reached the paper roll. Also: the exit codes when the class is
# not registered and when the port cannot be opened.
#   pos_host_test.sh <pos_host> <fiscal-emulator> <regsvr> <libKasix.so>
#   pos_host_test.sh <pos_host> <fiscal-emulator> --registered
# The second form takes the registries the host reads as they are (the class
# already registered there, as the packages do) and leaves them alone.
set -u
pos_host=$1 emulator=$2 regsvr=$3 library=${4:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/pos-host-test.XXXXXX")
emulator_pid=
cleanup() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null
        wait "$emulator_pid" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$dir/out.txt" ] && cat "$dir/out.txt"
    [ -f "$dir/emulator.log" ] && cat "$dir/emulator.log"
    exit 1
}
if [ "$regsvr" != --registered ]; then
    export AUTOMATION_REGISTRY=$dir/registry

    # Not registered yet: the host says so and ends with 2.
    "$pos_host" 1 >"$dir/out.txt" 2>&1
    [ $? -eq 2 ] || fail "an unregistered class should end pos_host with 2"

    "$regsvr" -s "$library" || fail "regsvr could not register $library"
fi

# A port that cannot be opened: the first step fails, exit 1.
KORVAN_PORT1=$dir/no-such-device "$pos_host" 1 >"$dir/out.txt" 2>&1
[ $? -eq 1 ] || fail "a port that cannot be opened should end pos_host with 1"

"$emulator" --link "$dir/tty" --db "$dir/fiscal.sqlite" --paper "$dir/paper.txt" \
    >"$dir/emulator.log" 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
    [ -e "$dir/tty" ] && break
    sleep 0.05
done
[ -e "$dir/tty" ] || fail "the emulator did not come up"

KORVAN_PORT1=$dir/tty "$pos_host" 1 >"$dir/out.txt" 2>&1
status=$?
[ $status -eq 0 ] || fail "pos_host ended with $status"
grep -q "All steps done." "$dir/out.txt" || fail "pos_host did not finish"
grep -q "total sales 279.70, group A 146.70, group B 133.00" "$dir/out.txt" ||
    fail "the day's totals are not those of the sale"
for line in "MARKET KAJ BORO" "Leb beli 500g" "Sapun za race" "VKUPNO *279.70" "STORNO"; do
    grep -q "$line" "$dir/paper.txt" || fail "the paper roll lacks \"$line\""
done
echo "pos_host did the whole sale"
