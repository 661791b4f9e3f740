#!/usr/bin/env bash
# End-to-end benchmark: converts generated PDF, DjVu and CBZ documents with tavrin-cli and the
# default profile, and reports for each pages per second, the ratio to rendering alone at the
# same resolution (the input library's own tool: pdftoppm, ddjvu, unzip with ImageMagick's
# decoder), peak resident memory, and the same reshaping done by an ImageMagick command pipeline
# when ImageMagick is installed.
# Usage: bench/endtoend.sh [build directory, default build/release] [copies of the sample, default 4]
# The documents come from samples/sample.pdf (5 pages): the PDF is that many copies of it, the
# DjVu and CBZ hold the same pages as bitonal DjVu and grey PNG pictures.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
copies=${2:-4}
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the tavrin-cli target first (Release)" >&2
    exit 1
fi
for tool in gs pdftoppm cjb2 djvm ddjvu zip unzip /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (scripts/setup-deps.sh --tests installs the most)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The documents.
sources=()
for ((i = 0; i < copies; ++i)); do sources+=(samples/sample.pdf); done
gs -q -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/bench.pdf" "${sources[@]}"
pages=$(gs -q -dNODISPLAY -dNOSAFER -c "($work/bench.pdf) (r) file runpdfbegin pdfpagecount = quit")
mkdir -p "$work/pbm" "$work/png"
pdftoppm -r 300 -mono "$work/bench.pdf" "$work/pbm/p"
for f in "$work"/pbm/*.pbm; do cjb2 -lossless "$f" "${f%.pbm}.djvu"; done
djvm -c "$work/bench.djvu" "$work"/pbm/*.djvu
pdftoppm -r 150 -gray -png "$work/bench.pdf" "$work/png/p"
(cd "$work/png" && zip -q -0 ../bench.cbz ./*.png)

# Runs a command; sets seconds and peak_mb.
measure() {
    local report=$work/time.txt
    /usr/bin/time -f '%e %M' -o "$report" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    }
    read -r seconds kb <"$report"
    peak_mb=$(echo "scale=1; $kb / 1024" | bc)
}

render_only() {
    case $1 in
    pdf) pdftoppm -r 300 -gray "$work/bench.pdf" "$work/render/p" ;;
    djvu) ddjvu -format=pgm -eachpage "$work/bench.djvu" "$work/render/p%04d.pgm" ;;
    cbz) unzip -q -o "$work/bench.cbz" -d "$work/render" && convert "$work"/render/*.png null: ;;
    esac
}

# The default profile ("landscape") in ImageMagick's terms: white margins trimmed, thickened
# (3 x 3 erosion), fitted to 754 wide with Lanczos, cut into 754 x 584 pages, turned by -90,
# reduced to 4 grey levels, written as PNG and stored in a ZIP. The pages come already rendered.
magick_pipeline() {
    local out=$work/magick
    rm -rf "$out" && mkdir -p "$out"
    local n=0
    for page in "$work"/render/*; do
        n=$((n + 1))
        convert -limit thread 1 "$page" -colorspace Gray -fuzz 21% -trim +repage \
            -morphology Erode Square:1 -filter Lanczos -resize 754x \
            -crop 754x584 +repage -rotate -90 -colors 4 "$out/page-$n-%02d.png"
    done
    (cd "$out" && zip -q ../magick.zip ./*.png)
}

printf '%-5s %6s %10s %9s %10s %9s %12s %10s\n' doc pages "pages/s" "render/s" "ratio" "peak MB" \
    "magick p/s" "magick MB"
for doc in pdf djvu cbz; do
    rm -rf "$work/render" && mkdir -p "$work/render"
    measure "$cli" --quiet -o "$work/out.lrf" "$work/bench.$doc"
    convert_s=$seconds
    convert_mb=$peak_mb
    measure bash -c "$(declare -f render_only); work='$work'; render_only $doc"
    render_s=$seconds
    magick_rate=-
    magick_mb=-
    if command -v convert >/dev/null; then
        measure bash -c "$(declare -f magick_pipeline); work='$work'; magick_pipeline"
        magick_rate=$(echo "scale=2; ($pages) / ($seconds + $render_s)" | bc)
        magick_mb=$peak_mb
    fi
    rate=$(echo "scale=2; $pages / $convert_s" | bc)
    render_rate=$(echo "scale=2; $pages / $render_s" | bc)
    ratio=$(echo "scale=2; $render_s / $convert_s" | bc)
    printf '%-5s %6d %10s %9s %10s %9s %12s %10s\n' "$doc" "$pages" "$rate" "$render_rate" \
        "$ratio" "$convert_mb" "$magick_rate" "$magick_mb"
done
echo "ratio: conversion speed as a fraction of rendering alone (1.00: the stages cost nothing)."
echo "magick p/s counts rendering plus the ImageMagick pipeline; its MB is the pipeline's peak."
