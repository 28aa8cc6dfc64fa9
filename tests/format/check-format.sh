#!/usr/bin/env bash
# Usage: check-format.sh CLANG_FORMAT SOURCE_DIR
# Lists every C and C++ source of the project that differs from its formatted form.
set -euo pipefail
clang_format=$1
cd "$2"
mapfile -d '' files < <(find common platform kasix korvan emulator listar tools examples tests bench fuzz \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 2>/dev/null)
bad=0
for f in "${files[@]}"; do
    if ! "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f"
        bad=1
    fi
done
echo "${#files[@]} files checked"
exit $bad
