#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# replays the kept regression inputs, then fuzzes every target for a few seconds from a seed
# corpus made by the fixture generators.
#   scripts/fuzz-smoke.sh            the short smoke run of the test command
#   FUZZ_SECONDS=600 scripts/fuzz-smoke.sh zip pdf    longer, by hand, some targets
# Findings are written to build-harness-fuzz/findings/<target>/; the grown corpus stays in
# build-harness-fuzz/corpus/<target>/ for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build-harness-fuzz}
seconds=${FUZZ_SECONDS:-6}
# The smoke run replays the same mutations every time (a fixed seed, a fresh corpus in CI), so a
# slower machine runs a shorter prefix of one sequence instead of other inputs; a longer run by
# hand picks a random seed unless FUZZ_SEED says otherwise.
if [ -n "${FUZZ_SECONDS:-}" ]; then
    seed=${FUZZ_SEED:-0}
else
    seed=${FUZZ_SEED:-1}
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(zip rar archive djvu pdf pages gsframes epubtexts pdftexts)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_GUI=OFF -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_WERROR=OFF \
    -DTAVRIN_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
binaries=(tavrin_fuzz_seeds)
for t in "${targets[@]}"; do
    binaries+=("tavrin_fuzz_$t")
done
cmake --build "$build" -j "$(nproc)" --target "${binaries[@]}"

bin="$build/tests/fuzz"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$bin/tavrin_fuzz_seeds" "$seeds"

failed=()
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$corpus" "$findings"
    cp -n "$seeds/$t"/* "$corpus"/ 2>/dev/null || true
    inputs=("$corpus")
    if [ -d "tests/fuzz/regressions/$t" ]; then
        inputs+=("tests/fuzz/regressions/$t")
    fi
    echo "== fuzz $t for ${seconds}s"
    # -timeout: one input taking longer is a hang (a sliver of a page magnified into a thousand
    # output pages takes a minute under the sanitizers, and that is work, not a hang);
    # -rss_limit_mb: a run beyond it, a leak or an unbounded allocation.
    if ! "$bin/tavrin_fuzz_$t" -seed="$seed" -max_total_time="$seconds" -timeout=180 \
        -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}" \
        >"$findings/log.txt" 2>&1; then
        failed+=("$t")
        grep -E 'ERROR|SUMMARY|Test unit written' "$findings/log.txt" | head -n 20 || true
        echo "   full log: $findings/log.txt"
    else
        grep -E '^stat::number_of_executed_units|^Done' "$findings/log.txt" | tr '\n' ' '
        echo
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: no findings"
