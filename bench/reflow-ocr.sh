#!/usr/bin/env bash
# Reads reflowed screens back: converts PAGES (default 20-29) of a manual (default R's "An
# Introduction to R", Debian's r-doc-pdf) with --profile reflow for a Kobo Libra 2 at
# --text-size 10, and reports
#   - the share of the source's words (pdftotext of the same pages, running heads and page
#     numbers left out) that tesseract's reading of the screens gives in the source's order
#     (longest common subsequence of the normalised words; target 95 % or more);
#   - the body text's line pitch on the screens against the print size, the same pages
#     rendered at 300 dpi (target within 15 %);
#   - the screens whose top or bottom margin rows hold ink: a line cut between screens
#     (target none).
# Usage: bench/reflow-ocr.sh [build directory, default build/release] [PDF]
# Needs tesseract (tesseract-ocr, tesseract-ocr-eng), poppler-utils, unzip, and Debian's
# python3 with python3-numpy and python3-pil. KEEP=folder keeps the screens and texts there.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
pages=${PAGES:-20-29}
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the release preset first" >&2
    exit 1
fi
for tool in tesseract pdftotext pdftoppm unzip /usr/bin/python3 bc; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (tesseract-ocr, poppler-utils, unzip, python3, bc)" >&2
        exit 1
    fi
done
if ! /usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null; then
    echo "missing python3-numpy or python3-pil" >&2
    exit 1
fi
if [[ ! -r $pdf ]]; then
    echo "no $pdf: install r-doc-pdf or name a PDF" >&2
    exit 1
fi
check="/usr/bin/python3 bench/reflowcheck.py"

work=${KEEP:-$(mktemp -d)}
if [[ -z ${KEEP:-} ]]; then
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/screens" "$work/print"
first=${pages%-*}
last=${pages#*-}

"$cli" -q --profile reflow --device kobo-libra-2 --text-size 10 --pages "$pages" \
    -o "$work/book.cbz" "$pdf" >/dev/null
unzip -q -o "$work/book.cbz" -d "$work/screens"
mapfile -t screens < <(find "$work/screens" -name '*.png' | sort)
: >"$work/ocr.txt"
for screen in "${screens[@]}"; do
    tesseract "$screen" - -l eng --psm 6 2>/dev/null >>"$work/ocr.txt"
done
pdftotext -layout -f "$first" -l "$last" "$pdf" "$work/source.txt"

read -r source ocr common share < <($check words "$work/source.txt" "$work/ocr.txt")
echo "$(basename "$pdf" .pdf) pages $pages: ${#screens[@]} screens"
printf '  words in order: %s of %s source words (%s OCR words): %s %%  (target >= 95)\n' \
    "$common" "$source" "$ocr" "$share"

# The margin of the reflow layout: 3 % of the screen's shorter side.
margin=$((1264 * 3 / 100))
{
    read -r screen_pitch cut
    mapfile -t cut_screens
} < <($check pitch "$margin" "${screens[@]}")
pdftoppm -r 300 -gray -png -f "$first" -l "$last" "$pdf" "$work/print/p"
read -r print_pitch _ < <($check pitch 0 "$work"/print/*.png)
printf '  line pitch: %s px on the screens, %s px in print at 300 dpi: %s  (target 0.85-1.15)\n' \
    "$screen_pitch" "$print_pitch" "$(echo "scale=3; $screen_pitch / $print_pitch" | bc)"
printf '  screens with ink in the top or bottom %d rows: %d  (target 0)\n' "$margin" "$cut"
for screen in "${cut_screens[@]}"; do
    echo "    $(basename "$screen")"
done
