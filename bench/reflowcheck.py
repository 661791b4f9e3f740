#!/usr/bin/python3
"""Measures reflowed screens against their source, for bench/reflow-ocr.sh.

words SOURCE OCR: the share of the source's words (pdftotext) that OCR of the screens gives in
the source's order: the longest common subsequence of the normalised words over the source's
word count. Lines that repeat on most source pages up to their numbers (running heads and page
numbers, which the reflow profile leaves out) are not counted as source words.

pitch MARGIN PNG...: the median baseline-to-baseline distance of body lines on pictures, in
pixels, and the screens whose first or last MARGIN rows hold ink (a line cut by the screen's
edge, or drawn into its margin).
"""

import re
import sys
import unicodedata

import numpy
from PIL import Image

LIGATURES = {"\ufb00": "ff", "\ufb01": "fi", "\ufb02": "fl", "\ufb03": "ffi", "\ufb04": "ffl"}


def normalised(text):
    for ligature, letters in LIGATURES.items():
        text = text.replace(ligature, letters)
    text = unicodedata.normalize("NFKD", text)
    words = []
    for token in text.split():
        word = re.sub(r"[^0-9a-z]", "", token.lower())
        if word:
            words.append(word)
    return words


def source_words(text):
    pages = text.split("\f")
    folded = {}
    for page in pages:
        seen = set()
        for line in page.splitlines():
            key = re.sub(r"[0-9ivxlc]+\b", "#", line.strip().lower())
            if key and key not in seen:
                seen.add(key)
                folded[key] = folded.get(key, 0) + 1
    repeated = {key for key, count in folded.items() if count * 2 > len(pages) and len(pages) > 2}
    words = []
    for page in pages:
        for line in page.splitlines():
            key = re.sub(r"[0-9ivxlc]+\b", "#", line.strip().lower())
            if key in repeated or re.fullmatch(r"[#\s]*", key):
                continue
            words.extend(normalised(line))
    return words


def lcs_length(a, b):
    # Rows of the table as arrays: numpy keeps 4000 x 4000 words to a second.
    index = {}
    codes_b = numpy.array([index.setdefault(w, len(index)) for w in b], dtype=numpy.int64)
    previous = numpy.zeros(len(b) + 1, dtype=numpy.int32)
    for word in a:
        code = index.get(word, -1)
        match = numpy.zeros(len(b) + 1, dtype=numpy.int32)
        match[1:] = numpy.where(codes_b == code, previous[:-1] + 1, 0)
        current = numpy.maximum(match, previous)
        # current[j] = max(match[j], previous[j], current[j - 1]): a running maximum.
        previous = numpy.maximum.accumulate(current)
    return int(previous[-1])


def words_command(source_path, ocr_path):
    with open(source_path, encoding="utf-8", errors="replace") as f:
        source = source_words(f.read())
    with open(ocr_path, encoding="utf-8", errors="replace") as f:
        ocr = normalised(f.read())
    common = lcs_length(source, ocr)
    share = 100.0 * common / max(len(source), 1)
    print(f"{len(source)} {len(ocr)} {common} {share:.1f}")


def ink_rows(path):
    picture = numpy.asarray(Image.open(path).convert("L"))
    return (picture < 128).sum(axis=1)


def line_pitches(rows):
    """Baselines are the last dense row of each run of inked rows."""
    inked = rows > 0
    pitches = []
    baselines = []
    y = 0
    height = len(rows)
    while y < height:
        if not inked[y]:
            y += 1
            continue
        start = y
        while y < height and inked[y]:
            y += 1
        run = rows[start:y]
        dense = numpy.nonzero(run * 100 >= run.max() * 35)[0]
        baselines.append(start + int(dense[-1]) + 1)
    for a, b in zip(baselines, baselines[1:]):
        pitches.append(b - a)
    return pitches


def pitch_command(margin, paths):
    pitches = []
    cut = []
    for path in paths:
        rows = ink_rows(path)
        pitches.extend(line_pitches(rows))
        if rows[:margin].any() or rows[len(rows) - margin :].any():
            cut.append(path)
    # Body lines are the most common pitch: headings and paragraph gaps are larger, so the
    # median of the pitches near the mode is taken.
    values = numpy.array(pitches)
    if values.size == 0:
        print("0 0")
        return
    mode = numpy.bincount(values).argmax()
    near = values[numpy.abs(values - mode) <= max(2, mode // 10)]
    print(f"{float(numpy.median(near)):.1f} {len(cut)}")
    for path in cut:
        print(path)


def main(argv):
    if len(argv) == 4 and argv[1] == "words":
        words_command(argv[2], argv[3])
    elif len(argv) >= 4 and argv[1] == "pitch":
        pitch_command(int(argv[2]), argv[3:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
