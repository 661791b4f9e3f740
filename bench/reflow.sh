#!/usr/bin/env bash
# The cost of reflow: converts manuals (default: R's "An Introduction to R" and "R Language
# Definition", Debian's r-doc-pdf) to CBZ for a Kobo Libra 2, fitted (--profile book) and
# reflowed (--profile reflow), and reports the reflowed time as a ratio to the fitted one of the
# same pages to the same screen. Then, when k2pdfopt is installed, its reflow of PAGES (default
# 20-29) of the first manual to the same screen (1264 x 1680 at 300 ppi, 10-point text) against
# ours of the same pages, with every worker and with one. The pages are copied out with qpdf
# first: Debian's k2pdfopt renders through Ghostscript and finds no pages to convert in the
# whole manual. All runs alternate, so a shared machine's drift touches them alike.
# Usage: bench/reflow.sh [build directory, default build/release] [PDF ...]
# Each time is the median of RUNS runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
shift || true
pdfs=("$@")
if ((${#pdfs[@]} == 0)); then
    pdfs=(/usr/share/R/doc/manual/R-intro.pdf /usr/share/R/doc/manual/R-lang.pdf)
fi
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the release preset first" >&2
    exit 1
fi
for tool in /usr/bin/time bc; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (time, bc)" >&2
        exit 1
    fi
done
for pdf in "${pdfs[@]}"; do
    if [[ ! -r $pdf ]]; then
        echo "no $pdf: install r-doc-pdf or name PDFs" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-3}
pages=${PAGES:-20-29}
device=(--device kobo-libra-2)

# Runs a command once and appends its seconds to the list named by $1.
timed() {
    local -n list=$1
    shift
    /usr/bin/time -f '%e' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    }
    list+=("$(cat "$work/time.txt")")
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

printf '%-12s %6s %10s %10s %8s %8s\n' document pages fitted reflowed ratio screens
for pdf in "${pdfs[@]}"; do
    fitted=()
    reflowed=()
    for ((r = 0; r < runs; ++r)); do
        timed fitted "$cli" -q --profile book "${device[@]}" -o "$work/fitted.cbz" "$pdf"
        timed reflowed "$cli" -q --profile reflow "${device[@]}" -o "$work/reflowed.cbz" "$pdf"
    done
    f=$(median "${fitted[@]}")
    t=$(median "${reflowed[@]}")
    count=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
    screens=$(unzip -Z1 "$work/reflowed.cbz" | grep -c '\.png$' || true)
    printf '%-12s %6d %9ss %9ss %8s %8d\n' "$(basename "$pdf" .pdf)" "$count" "$f" "$t" \
        "$(echo "scale=2; $t / $f" | bc)" "$screens"
done
echo "ratio: reflowed time over fitted time of the same pages to the same screen."

if ! command -v k2pdfopt >/dev/null; then
    echo "k2pdfopt is not installed: no comparison with it"
    exit 0
fi
if ! command -v qpdf >/dev/null; then
    echo "missing qpdf: no comparison with k2pdfopt" >&2
    exit 1
fi
pdf=$work/excerpt.pdf
qpdf --empty --pages "${pdfs[0]}" "$pages" -- "$pdf"
ours=()
one=()
theirs=()
for ((r = 0; r < runs; ++r)); do
    timed ours "$cli" -q --profile reflow "${device[@]}" -o "$work/ours.cbz" "$pdf"
    timed one "$cli" -q --jobs 1 --profile reflow "${device[@]}" -o "$work/one.cbz" "$pdf"
    # The same screen and text size (-fc- lets -fs set it), text wrapped; no OCR, bitmap output
    # (its default), no questions.
    timed theirs k2pdfopt -ui- -x -y -a- -ocr- -wrap+ -fc- -w 1264 -h 1680 -dpi 300 -fs 10 \
        -o "$work/k2.pdf" "$pdf"
done
o=$(median "${ours[@]}")
s=$(median "${one[@]}")
k=$(median "${theirs[@]}")
echo "$(basename "${pdfs[0]}" .pdf) pages $pages to 1264 x 1680 at 300 ppi, 10-point text:"
printf '  %-30s %8ss\n' "k2pdfopt" "$k"
printf '  %-30s %8ss  %6s x faster\n' "tavrin-cli, every worker" "$o" "$(echo "scale=1; $k / $o" | bc)"
printf '  %-30s %8ss  %6s x faster\n' "tavrin-cli --jobs 1" "$s" "$(echo "scale=1; $k / $s" | bc)"
