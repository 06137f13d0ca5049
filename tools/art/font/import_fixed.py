#!/usr/bin/python3
"""One-off starter: turns the public-domain misc-fixed 6x12 bitmap font (Debian's
xfonts-base) into a first draft of glyphs.txt on our 8-row design grid.

The draft was then redrawn by hand (proportional widths, single-row descenders,
accents squeezed under the ascender, wider letters); glyphs.txt is the source of
truth and make_font.py never reads the PCF. Kept so the provenance of the shapes
stays reproducible:

    /usr/bin/python3 tools/art/font/import_fixed.py /usr/share/fonts/X11/misc/6x12.pcf.gz draft.txt
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import charset  # noqa: E402
import pcf  # noqa: E402

# 6x12 cell: rows 0-2 sit above the capitals, rows 3-9 hold the capitals,
# the baseline is under row 9, rows 10-11 are the descender.
CAP_TOP, BASE_ROW, DESC_ROW = 3, 9, 10


def squeeze(rows, lo, hi):
    """Drop rows until the ink fits between rows lo and hi (inclusive).

    Removes, in order of preference, blank rows inside the ink and rows that
    repeat their upper neighbour, starting nearest the middle of the ink."""
    rows = [list(r) for r in rows]
    ink = [i for i, r in enumerate(rows) if any(r)]
    top, bottom = ink[0], ink[-1]
    body = rows[top:bottom + 1]
    need = len(body) - (hi - lo + 1)
    while need > 0:
        mid = len(body) / 2
        order = sorted(range(1, len(body) - 1), key=lambda i: (abs(i - mid), i))
        pick = next((i for i in order if not any(body[i]) and not any(body[i - 1])), None)
        if pick is None:
            pick = next((i for i in order if not any(body[i])), None)
        if pick is None:
            pick = next((i for i in order if body[i] == body[i - 1]), None)
        if pick is None:
            pick = order[0]
        del body[pick]
        need -= 1
    return body


def convert(rows):
    ink = [i for i, r in enumerate(rows) if any(r)]
    width = len(rows[0])
    if not ink:
        return [[0] * 3 for _ in range(8)]
    top, bottom = ink[0], ink[-1]
    if top >= CAP_TOP and bottom <= DESC_ROW:
        out = rows[CAP_TOP:DESC_ROW + 1]
    elif bottom <= BASE_ROW:
        body = squeeze(rows, CAP_TOP, BASE_ROW)
        out = [[0] * width] * (7 - len(body)) + body + [[0] * width]
    elif top >= CAP_TOP and bottom - top < 2:
        shift = bottom - DESC_ROW
        out = rows[CAP_TOP + shift:DESC_ROW + 1 + shift]
    elif top >= CAP_TOP:
        body = squeeze(rows, top, DESC_ROW)
        out = [[0] * width] * (8 - len(body) - (top - CAP_TOP)) + [[0] * width] * (top - CAP_TOP) + body
        out = out[-8:]
    else:
        body = squeeze(rows, CAP_TOP, DESC_ROW)
        out = [[0] * width] * (8 - len(body)) + body
    cols = [c for c in range(width) if any(r[c] for r in out)]
    if not cols:
        return [[0] * 3 for _ in range(8)]
    return [r[cols[0]:cols[-1] + 1] for r in out]


def main(src, dst):
    if os.path.exists(dst):
        sys.exit('refusing to overwrite ' + dst)
    cmap, glyphs = pcf.load(src)
    lines = []
    for cp in charset.CODEPOINTS:
        rows = convert(glyphs[cmap[cp]][1])
        lines.append('U+%04X' % cp)
        lines += [''.join('#' if b else '.' for b in r) for r in rows]
        lines.append('')
    with open(dst, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main(*sys.argv[1:3])
