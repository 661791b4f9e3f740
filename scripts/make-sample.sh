#!/usr/bin/env bash
# Regenerates samples/sample.pdf from samples/sample.ps with Ghostscript.
set -euo pipefail
cd "$(dirname "$0")/.."
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=samples/sample.pdf samples/sample.ps
echo "Wrote samples/sample.pdf"
