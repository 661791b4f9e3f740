#!/usr/bin/env bash
# The main job: installs what is missing, builds, and converts the sample document into an LRF
# book and a CBZ archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
mkdir -p out
if [ ! -f samples/sample.pdf ]; then
    echo "convert-sample: the sample document is not part of this build yet"
    exit 0
fi
build/release/cli/tavrin-cli samples/sample.pdf out/sample.lrf
build/release/cli/tavrin-cli samples/sample.pdf out/sample.cbz
echo "Wrote out/sample.lrf and out/sample.cbz"
