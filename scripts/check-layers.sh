#!/usr/bin/env bash
# Fails when a folder includes a folder above it, when anything outside the GUI and its tests
# includes Qt, or when the engine's modules include each other in a cycle (a base class's factory
# that includes its subclasses, as input/ and output/ have, is the one accepted loop elsewhere).
# The layers, lowest first:
#   platform -> zoom -> output -> settings -> pagemodel -> input -> engine | gshelper -> app | cli
# A test stands where the folder it tests stands (tests/input/ beside input/); the fixtures, the
# robustness tests and the fuzz targets drive whole jobs, above the engine and below the programs.
# The include paths of the CMake targets keep the libraries' layers as well (tests/scripts).
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case "$1" in
    platform) echo 0 ;; zoom) echo 10 ;; output) echo 20 ;; settings) echo 30 ;;
    pagemodel) echo 35 ;; input) echo 40 ;; engine | gshelper) echo 50 ;; fixtures | robustness | fuzz) echo 55 ;;
    app | cli) echo 60 ;; *) echo -1 ;;
    esac
}

failed=0
while IFS= read -r file; do
    folder=${file%%/*}
    if [ "$folder" = tests ]; then
        rest=${file#tests/}
        folder=${rest%%/*}
    fi
    own=$(rank "$folder")
    if [ "$own" -lt 0 ]; then
        echo "layers: $file is in no layer (add its folder to scripts/check-layers.sh)" >&2
        failed=1
        continue
    fi
    while IFS= read -r included; do
        target=${included%%/*}
        # The tests' own helpers are checked where they are, as files of their folders.
        if [ "$target" = tests ]; then
            continue
        fi
        other=$(rank "$target")
        if [ "$other" -lt 0 ]; then
            continue
        fi
        if [ "$other" -gt "$own" ] || { [ "$other" -eq "$own" ] && [ "$target" != "$folder" ]; }; then
            echo "layers: $file includes $included, from a folder above its own" >&2
            failed=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    if [ "$folder" != app ] && grep -nE '^#include <(Q[A-Za-z]|Qt[A-Za-z]*/)' "$file" >&2; then
        echo "layers: $file includes Qt outside app/ and tests/app/" >&2
        failed=1
    fi
done < <(git ls-files 'platform/*' 'zoom/*' 'output/*' 'settings/*' 'pagemodel/*' 'input/*' 'engine/*' \
    'gshelper/*' 'app/*' 'cli/*' 'tests/*' | grep -E '\.(h|cpp)$')

# Module cycles: tsort reports a loop in the graph of "module includes module" pairs.
for folder in engine; do
    pairs=$(git ls-files "$folder/*" | grep -E '\.(h|cpp)$' | while IFS= read -r file; do
        module=${file%.*}
        sed -n 's/^#include "\('"$folder"'\/[^"]*\)\.h".*/\1/p' "$file" |
            while IFS= read -r used; do
                if [ "$used" != "$module" ]; then
                    echo "$module $used"
                fi
            done
    done)
    if [ -n "$pairs" ] && ! echo "$pairs" | tsort >/dev/null 2>/tmp/tavrin-tsort.$$; then
        echo "layers: the modules of $folder/ include each other in a cycle:" >&2
        cat /tmp/tavrin-tsort.$$ >&2
        failed=1
    fi
    rm -f /tmp/tavrin-tsort.$$
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "layers: every include goes down, Qt stays in app/ and tests/app/, no engine module cycles"
