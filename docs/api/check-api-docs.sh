#!/usr/bin/env bash
# Usage: check-api-docs.sh DOXYGEN PYTHON DOXYFILE XML_DIR HEADER...
# Builds the API reference of the installed headers; fails on any doxygen
# warning (WARN_AS_ERROR = FAIL_ON_WARNINGS: every warning is listed first),
# then on what doxygen does not warn about (check_xml.py: enum values without
# a comment, a header without its file comment).
set -euo pipefail
doxygen=$1
python=$2
doxyfile=$3
xml=$4
shift 4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$xml"
"$doxygen" "$doxyfile"
"$python" "$here/check_xml.py" "$xml" "$@"
