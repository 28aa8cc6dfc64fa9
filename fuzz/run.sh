#!/usr/bin/env bash
# One timed libFuzzer run, the test fuzz.<name> of the fuzz build:
#   run.sh <fuzz program> <corpus folder> <seconds> <seconds per input> <artifacts folder>
# The stored corpus is copied to a temporary folder (what the run finds is
# added there, never to the checkout). The run fails on the first crash, leak,
# sanitizer report, or input slower than <seconds per input>; the input that
# failed is kept in <artifacts folder>, and <name>_replay of a build with tests
# (or the fuzz program itself) reruns it:  <program> <artifacts folder>/crash-...
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: $0 <fuzz program> <corpus folder> <seconds> <seconds per input> <artifacts folder>" >&2
    exit 2
fi
program=$1
corpus=$2
seconds=$3
per_input=$4
artifacts=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/kl-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/tmp"
cp -R "$corpus"/. "$work/corpus/"
mkdir -p "$artifacts"
# What the program itself keeps in temporary folders goes too, even after a crash.
export TMPDIR=$work/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1
echo "fuzzing $(basename "$program") for ${seconds}s from $(find "$work/corpus" -type f | wc -l) seeds"
status=0
"$program" -max_total_time="$seconds" -timeout="$per_input" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" || status=$?
if [ $status -ne 0 ]; then
    echo "fuzz run of $(basename "$program") failed (exit $status); the input is in $artifacts:" >&2
    ls -l "$artifacts" >&2
fi
exit $status
