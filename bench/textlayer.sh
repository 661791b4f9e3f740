#!/usr/bin/env bash
# The text layer of a PDF book: converts pages FIRST-LAST of a PDF (default: pages 20-29 of R's
# "An Introduction to R", Debian's r-doc-pdf) with --profile book, with and without the text
# layer, and reports
#   - the share of the source's words (pdftotext of those pages) that the book's text gives in
#     the source's order: the longest common subsequence of the two word lists over the source's
#     word count;
#   - the text layer's share of the book's size;
#   - the conversion time with the text layer as a ratio to --no-text-layer, measured in the same
#     run, alternating, the median of RUNS runs (default 5).
# Usage: bench/textlayer.sh [build directory, default build/release] [PDF] [FIRST-LAST]
# Extra options for both conversions (--reflow, say) come from TEXTLAYER_OPTIONS.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
range=${3:-20-29}
cli=$build/cli/tavrin-cli
for tool in "$cli" pdftotext python3 /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (build the preset; poppler-utils, python3, time)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
read -r -a extra <<<"${TEXTLAYER_OPTIONS:-}"

declare -A times
for ((r = 0; r < runs; ++r)); do
    for kind in text plain; do
        flag=()
        [[ $kind == plain ]] && flag=(--no-text-layer)
        /usr/bin/time -f '%e' -o "$work/time.txt" "$cli" -q --profile book "${extra[@]}" \
            "${flag[@]}" --pages "$range" -o "$work/$kind.pdf" "$pdf" >/dev/null
        times[$kind]+="$(cat "$work/time.txt") "
    done
done

pdftotext -f "${range%-*}" -l "${range#*-}" "$pdf" "$work/source.txt"
pdftotext "$work/text.pdf" "$work/book.txt"
python3 - "$work/source.txt" "$work/book.txt" "$work/text.pdf" "$work/plain.pdf" \
    "${times[text]}" "${times[plain]}" <<'PY'
import os, re, statistics, sys
from difflib import SequenceMatcher

def words(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        # Words are runs of letters and digits: extraction may attach a footnote mark or a comma
        # to a word or part them, and a word hyphenated at a line's end may come back whole or
        # in its parts; both count as the parts.
        return re.findall(r"\w+", f.read().replace("\u00ad", ""))

source, book = words(sys.argv[1]), words(sys.argv[2])
matcher = SequenceMatcher(None, source, book, autojunk=False)
common = sum(block.size for block in matcher.get_matching_blocks())
text_size, plain_size = os.path.getsize(sys.argv[3]), os.path.getsize(sys.argv[4])
text_time = statistics.median(float(t) for t in sys.argv[5].split())
plain_time = statistics.median(float(t) for t in sys.argv[6].split())
print(f"source words: {len(source)}, book words: {len(book)}")
print(f"words in order: {100.0 * common / max(len(source), 1):.1f} %")
print(f"text layer share of the PDF: {100.0 * (text_size - plain_size) / text_size:.1f} % "
      f"({text_size} bytes against {plain_size})")
print(f"time with text / without: {text_time / plain_time:.3f} "
      f"({text_time:.2f} s against {plain_time:.2f} s)")
PY
