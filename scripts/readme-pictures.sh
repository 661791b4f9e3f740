#!/usr/bin/env bash
# Makes the README's pictures of the reshaping profiles, each a source page and the first screens
# Tavrin makes of it, from documents of the Debian archive: a two-column paper that groff typesets
# from the GPL text in /usr/share/common-licenses (profile "paper"), and a page of the R manual
# /usr/share/R/doc/manual/R-intro.pdf (profile "book"). Writes docs/profile-paper.png and
# docs/profile-book.png. Needs a dev build (or TAVRIN_CLI), groff, ghostscript, poppler-utils,
# netpbm and unzip.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${TAVRIN_CLI:-$root/build/dev/cli/tavrin-cli}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
height=300 # of every picture in a row

# A row: the source page, then the screens, each scaled to the same height with a white gap.
row() {
    local out=$1
    shift
    local parts=()
    for png in "$@"; do
        local part="$work/part${#parts[@]}.pnm"
        pngtopnm "$png" | ppmtopgm 2>/dev/null | pamscale -height "$height" |
            pnmpad -white -left 6 -right 6 -top 6 -bottom 6 >"$part"
        parts+=("$part")
    done
    pnmcat -white -lr "${parts[@]}" | pnmtopng -compression 9 >"$out"
}

# The screens of pages first-last of a document with a profile, as PNG files in a folder.
screens() {
    local input=$1 profile=$2 pages=$3 folder=$4
    "$cli" -q --profile "$profile" --pages "$pages" -o "$work/$folder.cbz" "$input"
    mkdir -p "$work/$folder"
    unzip -q -o "$work/$folder.cbz" -d "$work/$folder"
}

# The paper: title and abstract across the page, the licence in two columns, groff's page
# numbers as running heads.
{
    printf '.TL\nThe GNU General Public License in Two Columns\n.AU\nFree Software Foundation\n'
    printf '.AB\nThis paper sets the text of a licence from the Debian archive in two columns, '
    printf 'with a title and an abstract across the page, to show how a two-column paper is '
    printf 'read on a small screen.\n.AE\n.2C\n'
    sed -e 's/^[[:space:]]*//' -e 's/^$/.PP/' -e "s/^\\([.']\\)\\([^P]\\)/\\\\\\&\\1\\2/" \
        -e 400q /usr/share/common-licenses/GPL-3
} >"$work/paper.ms"
groff -ms -Tps "$work/paper.ms" 2>/dev/null | ps2pdf - "$work/paper.pdf"
pdftoppm -r 60 -f 2 -l 2 -png "$work/paper.pdf" "$work/paper-page"
screens "$work/paper.pdf" paper 2-2 paper
row "$root/docs/profile-paper.png" "$work"/paper-page*.png \
    "$work/paper/page0000.png" "$work/paper/page0001.png" "$work/paper/page0002.png"

manual=/usr/share/R/doc/manual/R-intro.pdf
pdftoppm -r 60 -f 12 -l 12 -png "$manual" "$work/book-page"
screens "$manual" book 12-12 book
row "$root/docs/profile-book.png" "$work"/book-page*.png \
    "$work/book/page0000.png" "$work/book/page0001.png"
echo "readme-pictures: wrote docs/profile-paper.png and docs/profile-book.png"

# Text on a grey e-ink screen, enlarged three times: the per-page palette of 4 colours against
# the eink palette a grey --device sets (white paper, black ink, edges in e-ink's levels).
crop() {
    pngtopnm "$1" | ppmtopgm 2>/dev/null | pnmcut -left 160 -top 228 -width 300 -height 66 |
        pamscale -nomix 3 | pnmpad -white -left 6 -right 6 -top 6 -bottom 6
}
"$cli" -q --profile book --device kobo-libra-2 --palette adaptive --colors 4 --pages 12-12 \
    -o "$work/adaptive.cbz" "$manual"
"$cli" -q --profile book --device kobo-libra-2 --pages 12-12 -o "$work/eink.cbz" "$manual"
mkdir -p "$work/adaptive" "$work/eink"
unzip -q -o "$work/adaptive.cbz" -d "$work/adaptive"
unzip -q -o "$work/eink.cbz" -d "$work/eink"
crop "$work/adaptive/page0000.png" >"$work/adaptive.pnm"
crop "$work/eink/page0000.png" >"$work/eink.pnm"
pnmcat -white -tb "$work/adaptive.pnm" "$work/eink.pnm" | pnmtopng -compression 9 \
    >"$root/docs/eink-text.png"
echo "readme-pictures: wrote docs/eink-text.png"
