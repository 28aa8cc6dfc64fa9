# Sourced by the packaging tests: `fail` reports a failed check and goes on
# (the test ends with `[ $failures -eq 0 ]`), `die` reports one and stops.
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*"
    exit 1
}
