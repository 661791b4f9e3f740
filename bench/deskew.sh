#!/usr/bin/env bash
# The cost of --deskew: makes scan-like pages (a PDF's pages at 300 dpi, tilted 0.4 degrees, on
# grey paper with noise), converts them with the scan profile for a Kobo Libra 2 with and without
# deskew on one worker, and reports the median time of each, the cost per page and their ratio.
# Usage: bench/deskew.sh [build directory, default build/release] [PDF] [pages, default 10-19]
# Needs pdftoppm and ImageMagick. Each figure is the median of RUNS runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
pages=${3:-10-19}
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the release preset first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}

# shellcheck source=bench/scans.sh
source bench/scans.sh
makeScans "$pdf" "$pages" "$work/scans"
count=$(ls "$work/scans" | wc -l)

# One conversion with the given options; prints its wall time in seconds.
once() {
    local start end
    start=$(date +%s.%N)
    "$cli" -q -j 1 --profile scan --device kobo-libra-2 "$@" -o "$work/out.cbz" "$work/scans" \
        >/dev/null 2>&1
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

plain=$(median --no-deskew)
levelled=$(median --deskew)
echo "$count pages, one worker: --no-deskew ${plain}s, --deskew ${levelled}s"
echo "deskew per page: $(echo "scale=1; ($levelled - $plain) * 1000 / $count" | bc) ms;" \
    "ratio to the page's conversion: $(echo "scale=3; ($levelled - $plain) / $plain" | bc)"
