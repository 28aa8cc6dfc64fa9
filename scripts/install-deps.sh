#!/usr/bin/env bash
# Installs every Debian package of scripts/packages.txt that is not yet there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=${1:-$here/packages.txt}
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$list")
# What the installed packages provide counts as there: a nodejs from another
# source than Debian brings its own npm, which Debian's npm would clash with.
provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null |
           awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' |
           sed -E 's/\(.*\)//; s/:[a-z0-9]+//; s/^ +//; s/ +$//' | sort -u)
missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' &&
       ! grep -qxF "$p" <<< "$provided"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
