#!/usr/bin/env bash
# The test command: installs what is missing, checks the formatting, builds and runs every test,
# then the non-GUI tests under AddressSanitizer and UndefinedBehaviorSanitizer and the engine
# tests under ThreadSanitizer; last builds and checks the Debian package, and installs and removes
# it for real when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh --tests

jobs=$(nproc)

echo "== format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== layers"
bash scripts/check-layers.sh

echo "== dev build and tests"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build/dev --output-on-failure -j "$jobs" \
    --timeout 600

echo "== address and undefined-behaviour sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp" \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

echo "== thread sanitizer (engine)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target tavrin_engine_tests
# Some kernels randomise more address bits than ThreadSanitizer's memory layout allows.
tsan_run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_run=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp" \
    "${tsan_run[@]}" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L engine --timeout 900

echo "== fuzz smoke run"
bash scripts/fuzz-smoke.sh

echo "== Debian package"
bash scripts/check-package.sh "$jobs"
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "== installing and removing the package"
    bash scripts/try-package.sh
else
    echo "== installing and removing the package: skipped (needs root and apt-get)"
fi
