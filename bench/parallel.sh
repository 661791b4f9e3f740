#!/usr/bin/env bash
# Conversion on every core: converts pages 1-100 of a text PDF to LRF with the default profile
# for 1, 2, 4, 8 and all workers (--jobs), and reports each time as a ratio to the floor, one
# pdftoppm process rendering the same pages at 300 dpi in grey, measured in the same run. Then
# the peak resident memory of a 1000-page conversion with the default number of workers, and of
# the same pages reflowed to a Kobo Libra 2.
# Usage: bench/parallel.sh [build directory, default build/release] [PDF of 100 pages or more]
# Each figure is the median of RUNS runs (default 3).
# The default PDF is R's "An Introduction to R" from Debian's r-doc-pdf package.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the release preset first" >&2
    exit 1
fi
for tool in pdftoppm pdfinfo qpdf /usr/bin/time bc; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (poppler-utils, qpdf, time, bc)" >&2
        exit 1
    fi
done
if [[ ! -r $pdf ]]; then
    echo "no $pdf: install r-doc-pdf or name a PDF of 100 pages or more" >&2
    exit 1
fi
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
if ((pages < 100)); then
    echo "$pdf has $pages pages; 100 or more are needed" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=${RUNS:-3}

# Runs a command once; sets seconds and peak_mb.
measure_once() {
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    }
    read -r seconds kb <"$work/time.txt"
    peak_mb=$(echo "scale=1; $kb / 1024" | bc)
}

# Runs a command RUNS times (default 3); sets seconds to the median and peak_mb to the largest:
# a shared machine's noise moves single runs by a tenth or more.
measure() {
    local all=() peak=0
    for ((r = 0; r < runs; ++r)); do
        measure_once "$@"
        all+=("$seconds")
        if (($(echo "$peak_mb > $peak" | bc))); then peak=$peak_mb; fi
    done
    seconds=$(printf '%s\n' "${all[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    peak_mb=$peak
}

cores=$(nproc)
echo "machine: $cores cores; document: $pdf ($pages pages), pages 1-100"
mkdir -p "$work/render"
measure pdftoppm -r 300 -gray -f 1 -l 100 "$pdf" "$work/render/p"
floor=$seconds
rm -rf "$work/render"
printf '%-28s %8.2f s  1.00 x\n' "floor: pdftoppm, one process" "$floor"

counts=(1 2 4 8)
if ((cores != 1 && cores != 2 && cores != 4 && cores != 8)); then
    counts+=("$cores")
fi
for n in "${counts[@]}"; do
    measure "$cli" --quiet --jobs "$n" --pages 1-100 -o "$work/book.lrf" "$pdf"
    printf '%-28s %8.2f s  %.2f x  peak %s MB\n' "tavrin-cli --jobs $n" "$seconds" \
        "$(echo "scale=3; $seconds / $floor" | bc)" "$peak_mb"
done

# A document of 1000 pages or more: the manual's pages repeated.
copies=$(((1000 + pages - 1) / pages))
sources=()
for ((i = 0; i < copies; ++i)); do sources+=("$pdf"); done
qpdf --empty --pages "${sources[@]}" -- "$work/long.pdf"
long=$(pdfinfo "$work/long.pdf" | awk '/^Pages:/ {print $2}')
runs=1 measure "$cli" --quiet --pages 1-1000 -o "$work/long.lrf" "$work/long.pdf"
printf '%-28s %8.2f s  peak %s MB (1000 of %d pages, %d workers)\n' "tavrin-cli, 1000 pages" \
    "$seconds" "$peak_mb" "$long" "$cores"
runs=1 measure "$cli" --quiet --profile reflow --device kobo-libra-2 --pages 1-1000 \
    -o "$work/long.cbz" "$work/long.pdf"
printf '%-28s %8.2f s  peak %s MB (1000 of %d pages, %d workers)\n' "reflow, 1000 pages" \
    "$seconds" "$peak_mb" "$long" "$cores"
