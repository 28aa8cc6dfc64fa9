#!/usr/bin/env bash
# Usage: check-format.sh CLANG_FORMAT SOURCE_DIR
# Lists every C and C++ source of the project that differs from its formatted form.
set -euo pipefail
clang_format=$1
cd "$2"
# Every tracked source, whatever folder it is in; outside a git checkout, every
# source below the top but the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
else
    mapfile -d '' files < <(find . \( -path ./.git -o -path './build*' -o -name node_modules \) -prune \
        -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
fi
bad=0
for f in "${files[@]}"; do
    if ! "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f"
        bad=1
    fi
done
echo "${#files[@]} files checked"
exit $bad
