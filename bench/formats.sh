#!/usr/bin/env bash
# The book formats against CBZ: converts a PDF (default: R's "An Introduction to R", Debian's
# r-doc-pdf) to CBZ, EPUB and PDF with the default profile and reports each format's time and
# size as a ratio to the CBZ conversion measured in the same run. The runs of the formats
# alternate, so a shared machine's drift touches all of them alike.
# Usage: bench/formats.sh [build directory, default build/release] [PDF]
# Each time is the median of RUNS runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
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
if [[ ! -r $pdf ]]; then
    echo "no $pdf: install r-doc-pdf or name a PDF" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
formats=(cbz epub pdf)
declare -A times

for ((r = 0; r < runs; ++r)); do
    for format in "${formats[@]}"; do
        /usr/bin/time -f '%e' -o "$work/time.txt" "$cli" -q -o "$work/book.$format" "$pdf" \
            >/dev/null 2>"$work/stderr.txt" || {
            echo "failed: $format" >&2
            cat "$work/stderr.txt" >&2
            exit 1
        }
        times[$format]+="$(cat "$work/time.txt") "
    done
done

median() { printf '%s\n' $1 | sort -n | sed -n "$(((runs + 1) / 2))p"; }

base_time=$(median "${times[cbz]}")
base_size=$(stat -c %s "$work/book.cbz")
printf '%-6s %10s %8s %12s %8s\n' format seconds ratio bytes ratio
for format in "${formats[@]}"; do
    t=$(median "${times[$format]}")
    size=$(stat -c %s "$work/book.$format")
    printf '%-6s %10s %8s %12s %8s\n' "$format" "$t" "$(echo "scale=3; $t / $base_time" | bc)" \
        "$size" "$(echo "scale=3; $size / $base_size" | bc)"
done
