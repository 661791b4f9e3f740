#!/usr/bin/env bash
# Makes the README's picture of the dialog, docs/screenshot.png: the dialog under a private Xvfb
# with openbox after a batch of three inputs (the two sample documents and a damaged file), so
# that it shows the queue and the batch's summary. Needs a dev build (or TAVRIN_GUI), Xvfb,
# openbox, xdotool and ImageMagick's import.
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
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp &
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
