#!/usr/bin/env bash
# The delivery note example as the main job runs it: libListar.so registered
# into a private registry, the example run inside the PDF folder; the PDF has
# two pages, the logo at 150 dpi, the header, the table title with its
# underline, rows on both pages and the totals, and the example names it.
set -euo pipefail
regsvr=$1 library=$2 example=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/delivery-note-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export AUTOMATION_REGISTRY=$work/registry LISTAR_PDF_DIR=$work/pdf HOME=$work
# No print server: nothing listens on port 9 of the loopback.
export CUPS_SERVER=127.0.0.1:9
mkdir -p "$LISTAR_PDF_DIR"
"$regsvr" "$library" >/dev/null
said=$(cd "$LISTAR_PDF_DIR" && "$example")
pdf=$(find "$LISTAR_PDF_DIR" -name '*.pdf')
[ "$(echo "$pdf" | wc -l)" -eq 1 ] || { echo "expected one PDF, found: $pdf"; exit 1; }
case "$said" in *"$pdf"*) ;; *) echo "the example did not name $pdf: $said"; exit 1 ;; esac
pdfinfo "$pdf" | grep -q '^Pages: *2$' || { echo "not two pages"; exit 1; }
pdfimages -list "$pdf" | awk 'NR > 2 { n++; if ($4 != 96 || $5 != 48 || $13 != 150 || $14 != 150) bad = 1 }
                              END { exit (n == 1 && !bad) ? 0 : 1 }' ||
    { echo "the logo is not one 96x48 picture at 150 dpi"; pdfimages -list "$pdf"; exit 1; }
text=$(pdftotext -layout "$pdf" - | tr -s ' ')
for expected in 'ТРГОВИЈА ЛИСТАР ДООЕЛ' '1000 Скопје' 'ИСПРАТНИЦА бр. 0042/2026' \
                '____________________________________________________________' \
                ' 48 40221 ' ' 64 20311 ' 'Вкупно за плаќање: 78091.00 ден.'; do
    grep -qF -- "$expected" <<<"$text" || { echo "missing: $expected"; exit 1; }
done
page2=$(pdftotext -f 2 -l 2 -layout "$pdf" - | tr -s ' ')
grep -qF ' 49 50001 ' <<<"$page2" || { echo "row 49 is not on page 2"; exit 1; }
echo "delivery note ok: $pdf"
