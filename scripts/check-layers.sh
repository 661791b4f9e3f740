#!/usr/bin/env bash
# Fails when a folder includes a folder above it, when anything outside the GUI includes Qt, or
# when the engine's modules include each other in a cycle (a base class's factory that includes
# its subclasses, as input/ and output/ have, is the one accepted loop elsewhere). The layers, lowest first:
#   platform -> zoom -> output -> settings -> pagemodel -> input -> engine -> app | cli
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case "$1" in
    platform) echo 0 ;; zoom) echo 1 ;; output) echo 2 ;; settings) echo 3 ;;
    pagemodel) echo 4 ;; input) echo 5 ;; engine) echo 6 ;; app | cli) echo 7 ;; *) echo -1 ;;
    esac
}

failed=0
while IFS= read -r file; do
    folder=${file%%/*}
    own=$(rank "$folder")
    while IFS= read -r included; do
        target=${included%%/*}
        other=$(rank "$target")
        if [ "$other" -lt 0 ]; then
            continue
        fi
        if [ "$other" -gt "$own" ] || { [ "$other" -eq "$own" ] && [ "$target" != "$folder" ]; }; then
            echo "layers: $file includes $included, from a folder above its own" >&2
            failed=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    case "$folder" in
    app | tests | bench) ;;
    *)
        if grep -nE '^#include <(Q[A-Za-z]|Qt[A-Za-z]*/)' "$file" >&2; then
            echo "layers: $file includes Qt outside app/" >&2
            failed=1
        fi
        ;;
    esac
done < <(git ls-files 'platform/*' 'zoom/*' 'output/*' 'settings/*' 'pagemodel/*' 'input/*' 'engine/*' \
    'app/*' 'cli/*' | grep -E '\.(h|cpp)$')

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
echo "layers: every include goes down, Qt stays in app/, no engine module cycles"
