#!/usr/bin/env bash
# Times the zoom resampler (tavrin-bench) and ImageMagick's single-threaded Lanczos resize on the
# same two grey pages: 2550 x 3300 down to 584 wide, 1000 x 1500 up to 1168 wide.
# Usage: bench/zoom-vs-imagemagick.sh [build directory, default build/release] [runs, default 10]
# ImageMagick's figure is its whole command (decode, resize, encode) minus the same command
# without -resize, so both columns count the resize alone.
set -euo pipefail

build=${1:-build/release}
runs=${2:-10}
bench=$build/bench/tavrin-bench
if [[ ! -x $bench ]]; then
    echo "no $bench: build the tavrin-bench target first (Release)" >&2
    exit 1
fi

pages=$(mktemp -d)
trap 'rm -rf "$pages"' EXIT

echo "== zoom resampler (ms per image)"
TAVRIN_ZOOM_BENCH_PAGES=$pages "$bench" --benchmark_filter='^ZoomLanczos' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

if ! command -v convert > /dev/null; then
    echo "ImageMagick (convert) is not installed: its column is skipped"
    exit 0
fi

# Milliseconds per run of a command, the best of $runs runs.
best_ms() {
    local best=
    for ((i = 0; i < runs; ++i)); do
        local start end ms
        start=$(date +%s%N)
        "$@"
        end=$(date +%s%N)
        ms=$(((end - start) / 1000))
        if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
    done
    echo "$best"
}

echo "== ImageMagick, one thread (ms per image, resize only)"
for job in 2550x3300:584 1000x1500:1168; do
    page=$pages/page-${job%%:*}.pgm
    width=${job##*:}
    full=$(best_ms convert -limit thread 1 "$page" -filter Lanczos -resize "${width}x" "$pages/out.pgm")
    io=$(best_ms convert -limit thread 1 "$page" "$pages/copy.pgm")
    printf '%-10s -> %5s wide: %6.1f ms (whole command %.1f ms)\n' "${job%%:*}" "$width" \
        "$(echo "($full - $io) / 1000" | bc -l)" "$(echo "$full / 1000" | bc -l)"
done
