#!/usr/bin/env bash
# The main job: installs what is missing, builds, and converts the sample document into an LRF
# book and a CBZ archive with tavrin-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
mkdir -p out
cli=build/release/cli/tavrin-cli
"$cli" --info samples/sample.pdf
"$cli" -o out/sample.lrf samples/sample.pdf
"$cli" -o out/sample.cbz --profile portrait samples/sample.pdf
echo
echo "Wrote $(pwd)/out/sample.lrf and $(pwd)/out/sample.cbz"
