# shellcheck shell=bash
# Sourced by the benchmarks that need scans: makeScans PDF FIRST-LAST DIR renders those pages at
# 300 dpi in grey and makes each one scan-like in DIR (tilted 0.4 degrees, grey paper, noise), as
# PNG files named after their pages. Needs pdftoppm and ImageMagick.
makeScans() {
    local pdf=$1 pages=$2 dir=$3 page name
    mkdir -p "$dir"
    pdftoppm -r 300 -gray -f "${pages%-*}" -l "${pages#*-}" "$pdf" "$dir/page"
    for page in "$dir"/page-*.pgm; do
        name=$(basename "$page" .pgm)
        convert "$page" -background white -rotate 0.4 -gravity center -crop 2550x3300+0+0 \
            +repage +level 8%,87% -attenuate 0.5 +noise Gaussian -colorspace Gray -depth 8 \
            "$dir/$name.png"
        rm "$page"
    done
}
