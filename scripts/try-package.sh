#!/usr/bin/env bash
# Installs the Debian package for real with apt-get, runs the installed programs, removes the
# package again and checks that none of its files is left behind. Needs root (or sudo) and a
# machine where tavrin is not installed yet: an installed tavrin is left alone.
# Usage: scripts/try-package.sh [PACKAGE.deb] [DOCUMENT to convert]
#   PACKAGE.deb defaults to the one build/package holds (scripts/check-package.sh makes it);
#   DOCUMENT defaults to samples/sample.pdf when the script runs from the project folder.
# It needs nothing from the project beyond the package, so it also shows that the package installs
# on a bare Debian 12 without build tools: make one with
# `debootstrap --variant=minbase bookworm DIR`, copy the package, this script and a document into
# DIR and run `chroot DIR bash /path/try-package.sh /path/tavrin_*.deb /path/document.pdf`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

deb=${1:-}
if [ -z "$deb" ] && [ -f "$here/build/package/CPackConfig.cmake" ]; then
    built=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$here/build/package/CPackConfig.cmake")
    deb=$here/build/package/tavrin_${built}_amd64.deb
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "try-package: no package given or found in build/package" >&2
    exit 1
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
document=${2:-$here/samples/sample.pdf}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
if dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -q 'ok installed'; then
    echo "try-package: tavrin is installed already; remove it first, this check would remove it" >&2
    exit 1
fi

version=$(dpkg-deb --field "$deb" Version)
work=$(mktemp -d)
installed=0
remove() {
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq tavrin
}
# A check that fails half way still takes away what it installed, so that the next run can start.
cleanup() {
    if [ "$installed" -eq 1 ]; then
        remove >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
    echo "try-package: $*" >&2
    failed=1
}

echo "== installing $deb"
installed=1
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
dpkg -L tavrin >"$work/files"
# Directories the package shares with others stay; its files and its own folder must go.
while IFS= read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        continue
    fi
    echo "$path"
done <"$work/files" >"$work/own"
echo /usr/share/doc/tavrin >>"$work/own"

echo "== running the installed programs"
for program in /usr/bin/tavrin /usr/bin/tavrin-cli; do
    [ -x "$program" ] || fail "$program is not installed"
    if ldd "$program" | grep 'not found'; then
        fail "$program needs a library that the package's dependencies do not bring"
    fi
done
said=$(tavrin-cli --version) || fail "tavrin-cli --version failed"
[ "$said" = "tavrin-cli (Tavrin) $version" ] || fail "tavrin-cli --version says '$said'"
if [ -f "$document" ]; then
    for book in "$work/book.lrf" "$work/book.cbz"; do
        if tavrin-cli --quiet -o "$book" "$document" && [ -s "$book" ]; then
            echo "try-package: converted $(basename "$document") into $(basename "$book")"
        else
            fail "tavrin-cli could not convert $document into $book"
        fi
    done
fi

echo "== removing the package"
remove
installed=0
dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -q 'ok installed' && fail "tavrin is still installed"
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path was left behind"
    fi
done <"$work/own"

if [ "$failed" -ne 0 ]; then
    echo "try-package: FAILED" >&2
    exit 1
fi
echo "try-package: installed, ran and removed; none of its $(wc -l <"$work/own") paths is left"
