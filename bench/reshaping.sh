#!/usr/bin/env bash
# The cost of the reshaping options: converts a text PDF to LRF with the default profile, then
# with every reshaping option on (found columns, running heads, least-ink cuts, blank screens,
# auto levels, overlap marker), and reports the median time of each and their ratio.
# Usage: bench/reshaping.sh [build directory, default build/release] [PDF] [pages, default 1-100]
# Each figure is the median of RUNS runs (default 5); JOBS workers (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
pages=${3:-1-100}
cli=$build/cli/tavrin-cli
if [[ ! -x $cli ]]; then
    echo "no $cli: build the release preset first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
jobs=${JOBS:-3}

# One conversion with the given options; prints its wall time in seconds.
once() {
    local start end
    start=$(date +%s.%N)
    "$cli" -q -j "$jobs" --pages "$pages" --overlap 0.05 "$@" -o "$work/out.lrf" "$pdf" \
        >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

# The runs alternate, so that a machine growing busier slows both alike.
reshaping=(--columns auto --strip-headers --cut least-ink --skip-blank --levels auto
    --overlap-marker)
plainTimes=()
reshapedTimes=()
for ((i = 0; i < runs; i++)); do
    plainTimes+=("$(once)")
    reshapedTimes+=("$(once "${reshaping[@]}")")
done
median() {
    printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}
plain=$(median "${plainTimes[@]}")
reshaped=$(median "${reshapedTimes[@]}")
echo "pages $pages of $pdf, $jobs workers, median of $runs runs"
echo "today's options:     ${plain} s"
echo "reshaping options:   ${reshaped} s"
echo "ratio:               $(echo "scale=3; $reshaped / $plain" | bc)"
