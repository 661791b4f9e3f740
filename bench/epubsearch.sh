#!/usr/bin/env bash
# The text layer of an EPUB book as a browser sees it: converts pages FIRST-LAST of a PDF
# (default: pages 20-29 of R's "An Introduction to R", Debian's r-doc-pdf) to EPUB fitted
# (--profile book for a Kobo Libra 2) and reflowed (--profile reflow), has EPUBCheck check both
# and searches every page in headless Chromium for the source's words (bench/epubsearch.py):
# the share found, and the share whose selection lies on the word's ink in the page's picture.
# Usage: bench/epubsearch.sh [build directory, default build/release] [PDF] [FIRST-LAST]
# Needs chromium, epubcheck, poppler-utils, python3-numpy and python3-pil.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
pdf=${2:-/usr/share/R/doc/manual/R-intro.pdf}
range=${3:-20-29}
cli=$build/cli/tavrin-cli
for tool in "$cli" pdftotext /usr/bin/python3 chromium java; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (build the preset; chromium, epubcheck, poppler-utils)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pdftotext -f "${range%-*}" -l "${range#*-}" "$pdf" "$work/source.txt"
for kind in fitted reflowed; do
    if [[ $kind == fitted ]]; then
        options=(--profile book --device kobo-libra-2)
    else
        options=(--profile reflow)
    fi
    "$cli" -q "${options[@]}" --pages "$range" -o "$work/$kind.epub" "$pdf" >/dev/null
    echo "$kind (${options[*]}):"
    # The Debian package installs the jar without a launcher that runs it.
    java -jar /usr/share/java/epubcheck.jar "$work/$kind.epub" 2>&1 | grep -E '^(Messages|ERROR|WARNING|FATAL|INFO)' |
        sed 's/^/  epubcheck: /'
    /usr/bin/python3 bench/epubsearch.py "$work/$kind.epub" "$work/source.txt" | sed 's/^/  /'
done
