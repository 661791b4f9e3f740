#!/usr/bin/python3
"""Searches an EPUB book's pages in a headless browser, for bench/epubsearch.sh.

epubsearch.py BOOK.epub SOURCE.txt: unpacks the book, opens its pages in headless Chromium and
takes each page's text as the browser gives it. The source's words (pdftotext, words being runs
of letters and digits) are matched in order against the book's (the longest common subsequence,
as difflib finds it); each matched word is then searched for on its page with the browser's own
search (window.find, the word as a whole token, its n-th occurrence on the page), and the
rectangle the browser selects is compared with the page's picture:

  - found: the search selects the word;
  - on ink: the selection lies on the word's ink. Across, the run of ink columns it lands on
    (parted at gaps of a fifth of the rectangle's height, as a word space is) and the selection
    overlap by at least half of their union; down, the run of ink rows of those columns
    (parted from the lines above and below by blank rows) lies within the selection by at
    least four fifths.

A word turned on its page is measured along and across its letters. Prints the shares of the
source's words found and on ink, and for upright selections of whole words the median ratios
of the selection's width and height to its ink's and the median offsets of its left and top
edges from its ink's, in selection heights. EPUBSEARCH_MARKS=FOLDER draws each page's
selections there (green on ink, red off), to look at.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile
from difflib import SequenceMatcher

import numpy
from PIL import Image, ImageDraw

WORD = re.compile(r"\w+")

HARNESS = """<!DOCTYPE html>
<html><head><meta charset="UTF-8"/></head><body>
<iframe id="page" style="border:0;position:absolute;left:0;top:0"></iframe>
<pre id="out"></pre>
<script>
const jobs = %s;
const frame = document.getElementById('page');
const results = [];
const isWord = (c) => /\\w/.test(c || '');

// The n-th match of word on the page that stands alone as a token, as window.find selects it.
function search(win, word, occurrence) {
  const selection = win.getSelection();
  selection.removeAllRanges();
  let seen = 0;
  while (win.find(word, true, false, false, false, false, false)) {
    const range = selection.getRangeAt(0);
    const before = range.startContainer.textContent[range.startOffset - 1];
    const after = range.endContainer.textContent[range.endOffset];
    if (isWord(before) || isWord(after)) {
      continue;
    }
    if (seen++ === occurrence) {
      const r = range.getBoundingClientRect();
      const whole = range.startOffset === 0 && range.endOffset === range.endContainer.length;
      const turned = /rotate\((-?\d+)deg\)/.exec(range.startContainer.parentElement.style.transform);
      return {rect: [r.left, r.top, r.right, r.bottom], whole: whole, turn: turned ? +turned[1] : 0};
    }
  }
  return null;
}

function next(index) {
  if (index >= jobs.length) {
    document.getElementById('out').textContent = JSON.stringify(results);
    return;
  }
  const job = jobs[index];
  frame.onload = () => {
    const win = frame.contentWindow;
    const doc = frame.contentDocument;
    const result = {text: doc.body.innerText, found: []};
    for (const [word, occurrence] of job.queries) {
      result.found.push(search(win, word, occurrence));
    }
    results.push(result);
    next(index + 1);
  };
  frame.width = job.width;
  frame.height = job.height;
  frame.src = job.url;
}
next(0);
</script></body></html>
"""


def run_browser(work, jobs):
    harness = os.path.join(work, "harness.html")
    with open(harness, "w", encoding="utf-8") as f:
        f.write(HARNESS % json.dumps(jobs))
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    command = [browser, "--headless", "--disable-gpu", "--allow-file-access-from-files",
               "--virtual-time-budget=600000", "--dump-dom", "file://" + harness]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to run its sandbox as root
    dom = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    found = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
    if not found or not found.group(1).strip():
        sys.exit("the browser gave no results")
    text = found.group(1)
    for entity, char in (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&amp;", "&")):
        text = text.replace(entity, char)
    return json.loads(text)


def pages_of(root):
    with open(os.path.join(root, "OEBPS", "content.opf"), encoding="utf-8") as f:
        opf = f.read()
    hrefs = dict(re.findall(r'<item id="([^"]+)" href="([^"]+)"', opf))
    pages = []
    for idref in re.findall(r'<itemref idref="([^"]+)"', opf):
        path = os.path.join(root, "OEBPS", hrefs[idref])
        with open(path, encoding="utf-8") as f:
            xhtml = f.read()
        size = re.search(r'<img src="([^"]+)"[^>]* width="(\d+)" height="(\d+)"', xhtml)
        picture = os.path.normpath(os.path.join(os.path.dirname(path), size.group(1)))
        pages.append({"url": "file://" + path, "picture": picture,
                      "width": int(size.group(2)), "height": int(size.group(3))})
    return pages


def ink_runs(flags, gap):
    """Runs of true flags, parted where more than gap in a row are false."""
    runs = []
    x = 0
    while x < len(flags):
        if not flags[x]:
            x += 1
            continue
        start = end = x
        while x < len(flags) and x - end <= gap:
            if flags[x]:
                end = x
            x += 1
        runs.append((start, end + 1))
        x = end + 1
    return runs


def best_run(runs, offset, low, high):
    """The run (moved by offset) that overlaps low..high by the largest share of their union."""
    best = (0.0, 0, 0)
    for start, end in runs:
        a, b = start + offset, end + offset
        overlap = min(b, high) - max(a, low)
        if overlap > 0:
            best = max(best, (overlap / (max(b, high) - min(a, low)), a, b))
    return best


def on_ink(ink, rect):
    """Whether the rectangle lies on its word's ink, and the ink's box (None: no ink)."""
    height, width = ink.shape
    left, top, right, bottom = rect
    h = max(bottom - top, 1.0)
    y0, y1 = max(int(round(top)), 0), min(int(round(bottom)), height)
    x0, x1 = max(int(round(left - h)), 0), min(int(round(right + h)), width)
    if y1 <= y0 or x1 <= x0:
        return False, None
    columns = ink[y0:y1, x0:x1].any(axis=0)
    across, a, b = best_run(ink_runs(columns, max(2, int(h / 5))), x0, left, right)
    if across == 0:
        return False, None
    ya, yb = max(int(top - h / 2), 0), min(int(bottom + h / 2), height)
    rows = ink[ya:yb, a:b].any(axis=1)
    _, c, d = best_run(ink_runs(rows, max(1, int(h / 10))), ya, top, bottom)
    inside = max(min(d, bottom) - max(c, top), 0) / max(d - c, 1)
    return across >= 0.5 and inside >= 0.8, (a, c, b, d)


def main():
    book, source_path = sys.argv[1], sys.argv[2]
    marks = os.environ.get("EPUBSEARCH_MARKS")
    with open(source_path, encoding="utf-8", errors="replace") as f:
        source = WORD.findall(f.read().replace("\u00ad", ""))
    work = tempfile.mkdtemp()
    try:
        root = os.path.join(work, "book")
        with zipfile.ZipFile(book) as archive:
            archive.extractall(root)
        pages = pages_of(root)
        first = run_browser(work, [dict(page, queries=[]) for page in pages])
        book_words = []  # (word, page, its occurrence as a token on the page)
        for index, result in enumerate(first):
            counts = {}
            for word in WORD.findall(result["text"]):
                book_words.append((word, index, counts.get(word, 0)))
                counts[word] = counts.get(word, 0) + 1
        matcher = SequenceMatcher(None, source, [w for w, _, _ in book_words], autojunk=False)
        matched = []
        for block in matcher.get_matching_blocks():
            matched.extend(book_words[block.b:block.b + block.size])
        for page in pages:
            page["queries"] = []
        for word, index, occurrence in matched:
            pages[index]["queries"].append([word, occurrence])
        second = run_browser(work, pages)
        found = inked = 0
        widths, heights, lefts, tops = [], [], [], []
        for page, result in zip(pages, second):
            picture = Image.open(page["picture"]).convert("L")
            ink = numpy.asarray(picture) < 128
            marked = picture.convert("RGB") if marks else None
            drawing = ImageDraw.Draw(marked) if marks else None
            for hit in result["found"]:
                if hit is None:
                    continue
                found += 1
                rect = hit["rect"]
                if hit["turn"] in (90, -90):
                    # A word running down the page is measured as if the page were turned.
                    ok, box = on_ink(ink.T, [rect[1], rect[0], rect[3], rect[2]])
                else:
                    ok, box = on_ink(ink, rect)
                inked += ok
                if drawing:
                    drawing.rectangle(rect, outline=(0, 160, 0) if ok else (255, 0, 0))
                if box is not None and hit["whole"] and hit["turn"] == 0:
                    h = rect[3] - rect[1]
                    widths.append((rect[2] - rect[0]) / max(box[2] - box[0], 1))
                    heights.append(h / max(box[3] - box[1], 1))
                    lefts.append((rect[0] - box[0]) / h)
                    tops.append((rect[1] - box[1]) / h)
            if drawing:
                marked.save(os.path.join(marks, os.path.basename(page["picture"])))
        total = max(len(source), 1)
        print(f"pages: {len(pages)}, source words: {len(source)}, "
              f"in the book's text in order: {len(matched)} ({100.0 * len(matched) / total:.1f} %)")
        print(f"found by search: {found} ({100.0 * found / total:.1f} %), "
              f"on ink: {inked} ({100.0 * inked / total:.1f} % of the source's, "
              f"{100.0 * inked / max(found, 1):.1f} % of those found)")
        if widths:
            print(f"selections against their ink: width {statistics.median(widths):.3f}, "
                  f"height {statistics.median(heights):.3f}, "
                  f"left {statistics.median(lefts):+.3f}, top {statistics.median(tops):+.3f} "
                  f"heights (medians)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
