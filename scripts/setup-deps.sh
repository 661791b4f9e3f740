#!/usr/bin/env bash
# Installs, with apt-get and only when missing, every Debian package Tavrin needs to build, test
# and run. Safe to run again: installed packages are left alone.
set -euo pipefail

packages=(
    # build and test tools
    cmake ninja-build pkgconf g++ clang clang-format libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # libraries
    libpoppler-private-dev libpoppler-dev poppler-utils
    libdjvulibre-dev djvulibre-bin
    libgs-dev ghostscript
    libgd-dev cimg-dev libminizip-dev libarchive-dev zlib1g-dev libwebp-dev
    # EPUB and PDF output: the PDF writer, and the validators and renderer the tests run
    libqpdf-dev qpdf epubcheck default-jre-headless mupdf-tools
    # OCR of pages without text, when asked: the library and its English
    libtesseract-dev tesseract-ocr-eng
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6
    # GUI tests and screenshots in a real window
    xvfb xauth openbox xdotool
    # the Debian package: dependencies from the programs, and its checks
    dpkg-dev lintian appstream desktop-file-utils
    # the README pictures (scripts/readme-pictures.sh) typeset a two-column page
    groff netpbm unzip
)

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
