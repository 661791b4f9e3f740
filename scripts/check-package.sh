#!/usr/bin/env bash
# Builds the Debian package in its own release tree (the programs only) and checks it without
# installing it: its control fields, that it holds every file a desktop system expects with sane
# owners and modes, that the release number agrees everywhere, and that lintian, appstreamcli and
# desktop-file-validate accept it. Usage: scripts/check-package.sh [parallel jobs, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-3}
failed=0
fail() {
    echo "check-package: $*" >&2
    failed=1
}

log=$(mktemp)
if ! { cmake --preset package && cmake --build --preset package -j "$jobs"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "check-package: the package build failed" >&2
    exit 1
fi
rm -f "$log"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/package/CPackConfig.cmake)
deb=build/package/tavrin_${version}_amd64.deb
if [ -z "$version" ] || [ ! -f "$deb" ]; then
    echo "check-package: no package build/package/tavrin_${version}_amd64.deb was made" >&2
    exit 1
fi
echo "check-package: $deb"

field() {
    dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = tavrin ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
field Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || fail "Maintainer '$(field Maintainer)'"
# The dependencies come from the linked libraries: a hand-written list would miss one.
for lib in libqt6widgets6 libpoppler libdjvulibre libgd3 libminizip libarchive13 libc6; do
    field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done
field Recommends | grep -q 'libgs10' || fail "Recommends lacks Ghostscript: $(field Recommends)"
[ "$(dpkg-deb --info "$deb" | sed -n '/^ Description:/,$p' | wc -l)" -ge 4 ] ||
    fail "the description has no extended text"

contents=$(dpkg-deb --contents "$deb")
expected=(
    ./usr/bin/tavrin
    ./usr/bin/tavrin-cli
    ./usr/lib/tavrin/tavrin-gs
    ./usr/share/man/man1/tavrin.1.gz
    ./usr/share/man/man1/tavrin-cli.1.gz
    ./usr/share/applications/tavrin.desktop
    ./usr/share/icons/hicolor/scalable/apps/tavrin.svg
    ./usr/share/metainfo/io.github.tavrin.Tavrin.metainfo.xml
    ./usr/share/doc/tavrin/copyright
    ./usr/share/doc/tavrin/changelog.gz
)
for path in "${expected[@]}"; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
# Every entry root's, directories and programs rwxr-xr-x, the other files rw-r--r--.
while read -r mode owner _ _ _ path _; do
    [ "$owner" = root/root ] || fail "$path is owned by $owner"
    case "$mode" in
    d*) [ "$mode" = drwxr-xr-x ] || fail "$path has mode $mode" ;;
    *)
        case "$path" in
        ./usr/bin/* | ./usr/lib/tavrin/tavrin-gs) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
        *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
        esac
        ;;
    esac
done <<<"$contents"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
usr=$unpacked/usr

for program in "$usr/bin/tavrin" "$usr/bin/tavrin-cli" "$usr/lib/tavrin/tavrin-gs"; do
    if readelf --section-headers "$program" | grep -Eq '\.symtab|\.debug_'; then
        fail "${program#"$unpacked"/} is not stripped"
    fi
done
[ "$("$usr/bin/tavrin-cli" --version)" = "tavrin-cli (Tavrin) $version" ] ||
    fail "tavrin-cli --version says '$("$usr/bin/tavrin-cli" --version)', not $version"
zcat "$usr/share/man/man1/tavrin-cli.1.gz" | grep -q "^\.TH TAVRIN-CLI 1 .*\"Tavrin $version\"" ||
    fail "the manual page does not name release $version"
zcat "$usr/share/doc/tavrin/changelog.gz" >"$unpacked/changelog"
[ "$(dpkg-parsechangelog -l "$unpacked/changelog" -S Version)" = "$version" ] ||
    fail "changelog.gz does not start with release $version"
metainfo=$usr/share/metainfo/io.github.tavrin.Tavrin.metainfo.xml
grep -q "<release version=\"$version\"" "$metainfo" ||
    fail "the AppStream metadata lists no release $version"

echo "== appstreamcli validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the AppStream metadata"
echo "== desktop-file-validate"
desktop-file-validate "$usr/share/applications/tavrin.desktop" ||
    fail "desktop-file-validate refuses the desktop entry"
echo "== lintian"
# Errors fail the check; warnings are shown for a person to judge.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" || fail "lintian reports errors"

if [ "$failed" -ne 0 ]; then
    echo "check-package: FAILED" >&2
    exit 1
fi
echo "check-package: $deb is complete"
