#!/usr/bin/env bash
# The main job's packages build and run the programs, and nothing more: the test tools come only
# with --tests, which also holds everything the main job installs.
set -euo pipefail
setup="$1/scripts/setup-deps.sh"
main=$(bash "$setup" --list)
tests=$(bash "$setup" --list --tests)
failed=0
for tool in default-jre-headless epubcheck lintian xvfb mupdf-tools clang libgtest-dev \
    libbenchmark-dev qpdf; do
    if grep -qx "$tool" <<<"$main"; then
        echo "the main job installs the test tool $tool" >&2
        failed=1
    fi
    if ! grep -qx "$tool" <<<"$tests"; then
        echo "--tests does not install $tool" >&2
        failed=1
    fi
done
for needed in cmake g++ qt6-base-dev libpoppler-private-dev libqpdf-dev ghostscript; do
    if ! grep -qx "$needed" <<<"$main"; then
        echo "the main job does not install $needed" >&2
        failed=1
    fi
done
if [ -n "$(comm -23 <(echo "$main") <(echo "$tests"))" ]; then
    echo "--tests leaves out packages of the main job" >&2
    failed=1
fi
exit "$failed"
