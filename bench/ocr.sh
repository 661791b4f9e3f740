#!/usr/bin/env bash
# The cost of --ocr: makes scan-like pages (a PDF's pages at 300 dpi, tilted 0.4 degrees, on grey
# paper with noise, as bench/deskew.sh makes them), converts them into a PDF book with the book
# profile with and without --ocr, on one worker and on all, and reports the median time of each,
# OCR's seconds a page, and the ratio of each conversion with --ocr to the same one without it.
# It also reports the share of the printed words (pdftotext of the source pages) that the book's
# text gives in order.
# Usage: bench/ocr.sh [build directory, default build/release] [PDF] [pages, default 20-25]
# Needs pdftoppm, pdftotext, ImageMagick, python3 and Tesseract's English data
# (tesseract-ocr-eng). Each figure is the median of RUNS runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
pages=${3:-20-25}
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the release preset first" >&2
    exit 1
fi
for tool in pdftoppm pdftotext convert python3 bc; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (poppler-utils, imagemagick, python3, bc)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-3}

# shellcheck source=bench/scans.sh
source bench/scans.sh
makeScans "$pdf" "$pages" "$work/scans"
count=$(ls "$work/scans" | wc -l)

# One conversion with the given options; prints its wall time in seconds.
once() {
    local start end
    start=$(date +%s.%N)
    "$cli" -q --profile book "$@" -o "$work/out.pdf" "$work/scans" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

median() {
    local times=()
    for ((i = 0; i < runs; i++)); do
        times+=("$(once "$@")")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

workers=$(nproc)
for jobs in 1 "$workers"; do
    plain=$(median -j "$jobs")
    read=$(median -j "$jobs" --ocr)
    echo "$count pages, $jobs worker(s): without --ocr ${plain}s, with --ocr ${read}s;" \
        "OCR $(echo "scale=2; ($read - $plain) / $count" | bc) s a page;" \
        "ratio $(echo "scale=2; $read / $plain" | bc)"
done

pdftotext -f "${pages%-*}" -l "${pages#*-}" "$pdf" "$work/source.txt"
pdftotext "$work/out.pdf" "$work/book.txt"
python3 - "$work/source.txt" "$work/book.txt" <<'PY'
import re, sys
from difflib import SequenceMatcher

def words(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return re.findall(r"\w+", f.read())

source, book = words(sys.argv[1]), words(sys.argv[2])
matcher = SequenceMatcher(None, source, book, autojunk=False)
common = sum(block.size for block in matcher.get_matching_blocks())
print(f"printed words in order: {100.0 * common / max(len(source), 1):.1f} % "
      f"({common} of {len(source)}; target >= 85)")
PY
