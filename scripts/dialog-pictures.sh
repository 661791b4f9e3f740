#!/usr/bin/env bash
# Makes the README's pictures of the dialog under a private Xvfb with openbox: docs/screenshot.png
# after a batch of three inputs (the two sample documents and a damaged file), so that it shows
# the queue and the batch's summary, and docs/preview-window.png, the preview of the R manual
# /usr/share/R/doc/manual/R-intro.pdf with left and right trims of 8%. Needs a dev build (or
# TAVRIN_GUI), Xvfb, openbox, xdotool, ImageMagick's import and r-doc-pdf.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
gui=${TAVRIN_GUI:-$root/build/dev/app/tavrin}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME/Books"
openbox &
pids+=($!)

books="$HOME/Books"
cp "$root/samples/sample.pdf" "$books/Sample.pdf"
cp "$root/samples/sample.ps" "$books/Notes.ps"
printf 'not a pdf' >"$books/Damaged.pdf"
"$gui" "$books/Sample.pdf" "$books/Damaged.pdf" "$books/Notes.ps" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Tavrin' | head -n 1)
for _ in $(seq 600); do
    [ -f "$books/Sample.lrf" ] && [ -f "$books/Notes.lrf" ] &&
        [ "$(xdotool getwindowname "$window")" = Tavrin ] && break
    sleep 0.1
done
sleep 0.5
xdotool windowmove "$window" 0 0
sleep 0.3
import -window "$window" "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png"
xdotool key --window "$window" Escape
wait "${pids[-1]}" || true

# The preview, beside the dialog: a document typed into Input, trims typed into L and R.
"$gui" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Tavrin$' | head -n 1)
xdotool windowmove "$window" 0 0
xdotool windowactivate --sync "$window"
xdotool key alt+i
xdotool type /usr/share/R/doc/manual/R-intro.pdf
xdotool key Return alt+m Tab ctrl+a
xdotool type 8
xdotool key Tab ctrl+a
xdotool type 8
xdotool key alt+v
preview=$(xdotool search --sync --onlyvisible --name '^Preview$' | head -n 1)
sleep 3
import -window "$preview" "$work/preview.png"
convert "$work/preview.png" -colorspace Gray "$root/docs/preview-window.png"
echo "wrote docs/preview-window.png"
