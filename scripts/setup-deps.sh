#!/usr/bin/env bash
# Installs, with apt-get and only when missing, the Debian packages Tavrin needs. Safe to run
# again: installed packages are left alone.
#   scripts/setup-deps.sh            to build the programs and run them (the main job)
#   scripts/setup-deps.sh --package  also to make the Debian package
#   scripts/setup-deps.sh --tests    also everything the test command runs (the package included)
#   scripts/setup-deps.sh --list [--package | --tests]   prints the packages, one a line
set -euo pipefail

# To build and to run: the compiler, the libraries and Ghostscript, which PostScript input runs.
build=(
    cmake ninja-build pkgconf g++
    libpoppler-private-dev libpoppler-dev
    libdjvulibre-dev
    libgs-dev ghostscript
    libgd-dev cimg-dev libminizip-dev libarchive-dev zlib1g-dev libwebp-dev
    libqpdf-dev
    # OCR of pages without text, when asked: the library and its English
    libtesseract-dev tesseract-ocr-eng
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6
)
# To make the Debian package: dpkg-shlibdeps finds the libraries' packages.
package=(dpkg-dev)
# The test command: the fuzzing compiler, the test and benchmark libraries, the tools that make
# fixtures (DjVu encoders) and check books (EPUBCheck on Java, qpdf, mupdf, unzip), the GUI tests in
# a real window and through a screen reader's path (AT-SPI on a session D-Bus, read by pyatspi), the
# package's checks, and the README pictures (a two-column page typeset).
tests=(
    clang clang-format libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    poppler-utils djvulibre-bin
    qpdf epubcheck default-jre-headless mupdf-tools unzip
    xvfb xauth openbox xdotool
    dbus-daemon dbus-bin at-spi2-core python3-pyatspi
    lintian appstream desktop-file-utils
    groff netpbm
)

packages=("${build[@]}")
list=0
for arg in "$@"; do
    case "$arg" in
    --list) list=1 ;;
    --package) packages+=("${package[@]}") ;;
    --tests) packages+=("${package[@]}" "${tests[@]}") ;;
    *)
        echo "usage: $0 [--list] [--package | --tests]" >&2
        exit 2
        ;;
    esac
done
if [ "$list" -eq 1 ]; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages are installed"
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
