#!/usr/bin/python3
"""Builds web/fonts/RuneClient.ttf from the bitmap glyphs in glyphs.txt.

Each glyph is drawn on a grid of design pixels, 8 rows high: rows 0-6 stand
above the baseline, row 7 is the descender. One design pixel is 2 x 2 font
pixels (128 units at 1024 units per em), so the text keeps the interface's
art pixel at 16 px and stays crisp at every device-pixel ratio of n/2. The ink
starts at column 0 and the advance is the row length plus one design pixel.

Run with Debian's python3 (python3-fonttools):
    /usr/bin/python3 tools/art/font/make_font.py [output.ttf]
The output is byte-identical on every run.
"""
import os
import re
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import charset  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
DEFAULT_OUT = os.path.join(ROOT, 'web', 'fonts', 'RuneClient.ttf')
GLYPHS = os.path.join(HERE, 'glyphs.txt')

UPM = 1024
PIXEL = 128          # one design pixel: 2 x 2 font pixels of 64 units
ROWS = 8             # 7 above the baseline, 1 below
ASCENT = 896
DESCENT = -128
FAMILY = 'RuneClient'
STYLE = 'Regular'
VERSION = 'Version 2.1.0'
VENDOR = 'QLMR'
# Fixed so that rebuilding gives the same bytes: 2024-01-01 00:00:00 UTC
# in seconds since the font epoch (1904-01-01).
TIMESTAMP = 3786825600

# Diacritics placed over a base glyph, centred. Over a lower-case body the mark
# takes rows 0-1, which such a body leaves empty; a capital's body is squeezed
# by as many rows as the mark has, so nothing rises above the ascender.
MARKS = {
    'diaeresis': ['#.#'],
    'macron': ['###'],
    'grave': ['#.', '.#'],
    'acute': ['.#', '#.'],
    'breve': ['#.#', '.#.'],
    'dblacute': ['.#.#', '#.#.'],
    'dblgrave': ['#.#.', '.#.#'],
}

# "U+0401 Ё = U+0415 diaeresis": a letter built from another one and a mark.
COMPOSITE = re.compile(r'=\s*U\+([0-9A-Fa-f]{4,6})\s+(\w+)\s*$')


class GlyphError(Exception):
    pass


def parse(path):
    """Reads glyphs.txt: {codepoint: rows} or {codepoint: (base, mark)}."""
    entries = {}
    cur = None
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            if not line or line.startswith(';'):
                cur = None if not line else cur
                continue
            if line.startswith('U+'):
                cp = int(line.split()[0][2:], 16)
                if cp in entries:
                    raise GlyphError('line %d: U+%04X twice' % (n, cp))
                m = COMPOSITE.search(line)
                if m:
                    if m.group(2) not in MARKS:
                        raise GlyphError('line %d: unknown mark %s' % (n, m.group(2)))
                    entries[cp] = (int(m.group(1), 16), m.group(2))
                    cur = None
                else:
                    entries[cp] = []
                    cur = cp
                continue
            if cur is None or set(line) - set('#.'):
                raise GlyphError('line %d: unexpected %r' % (n, line))
            entries[cur].append(line)
    for cp, rows in entries.items():
        if isinstance(rows, list):
            if len(rows) != ROWS or len({len(r) for r in rows}) != 1:
                raise GlyphError('U+%04X: needs %d rows of one length' % (cp, ROWS))
    return entries


def squeeze(rows, count):
    """Removes `count` rows from a 7-row capital, preferring a row that repeats
    its neighbour, nearest the middle."""
    body = list(rows)
    for _ in range(count):
        mid = (len(body) - 1) / 2
        order = sorted(range(len(body)), key=lambda i: (abs(i - mid), i))
        pick = next((i for i in order
                     if (i > 0 and body[i] == body[i - 1])
                     or (i + 1 < len(body) and body[i] == body[i + 1])), order[0])
        del body[pick]
    return body


def compose(base_rows, mark):
    pattern = MARKS[mark]
    width = max(len(base_rows[0]), len(pattern[0]))
    pad = width - len(base_rows[0])
    base = [('.' * (pad // 2)) + r + ('.' * (pad - pad // 2)) for r in base_rows]
    x = (width - len(pattern[0])) // 2
    marks = ['.' * x + p + '.' * (width - x - len(p)) for p in pattern]
    above = base[:7]
    if any('#' in r for r in above[:2]):
        # A capital: squeeze its body under the mark.
        body = squeeze(above, len(marks))
        top = marks + body
    else:
        top = marks + ['.' * width] * (2 - len(marks)) + above[2:]
    return top + base[7:]


def resolve(entries):
    glyphs = {}

    def get(cp, depth=0):
        if cp in glyphs:
            return glyphs[cp]
        if cp not in entries or depth > 4:
            raise GlyphError('U+%04X: no glyph to build on' % cp)
        e = entries[cp]
        rows = compose(get(e[0], depth + 1), e[1]) if isinstance(e, tuple) else e
        glyphs[cp] = rows
        return rows

    for cp in entries:
        get(cp)
    return glyphs


def outline(rows):
    """Traces the union of the filled design pixels into closed contours.

    Edges of every filled pixel are collected clockwise (TrueType's outer
    direction with y up); edges shared by two filled pixels cancel, the rest
    are chained into loops. Where two loops meet at a corner the walk turns
    towards the ink, so contours only touch and never cross. Collinear points
    are dropped."""
    filled = {(c, ROWS - 1 - r) for r, row in enumerate(rows)
              for c, ch in enumerate(row) if ch == '#'}
    edges = {}
    for (x, y) in filled:
        for a, b, nb in (((x, y), (x, y + 1), (x - 1, y)),
                         ((x, y + 1), (x + 1, y + 1), (x, y + 1)),
                         ((x + 1, y + 1), (x + 1, y), (x + 1, y)),
                         ((x + 1, y), (x, y), (x, y - 1))):
            if nb not in filled:
                edges.setdefault(a, []).append(b)
    contours = []
    while edges:
        start = min(edges)
        loop = [start]
        prev = None
        cur = start
        while True:
            outs = edges[cur]
            if len(outs) == 1 or prev is None:
                nxt = outs[0] if len(outs) == 1 else min(outs)
            else:
                d = (cur[0] - prev[0], cur[1] - prev[1])
                right = (d[1], -d[0])     # clockwise turn: stay next to the ink
                want = (cur[0] + right[0], cur[1] + right[1])
                nxt = want if want in outs else min(outs)
            outs.remove(nxt)
            if not outs:
                del edges[cur]
            prev, cur = cur, nxt
            if cur == start:
                break
            loop.append(cur)
        contours.append(simplify(loop))
    return contours


def simplify(loop):
    out = []
    n = len(loop)
    for i in range(n):
        p, c, q = loop[i - 1], loop[i], loop[(i + 1) % n]
        if (c[0] - p[0]) * (q[1] - c[1]) - (c[1] - p[1]) * (q[0] - c[0]) != 0:
            out.append(c)
    return out


def notdef_rows():
    return ['#####'] + ['#...#'] * 5 + ['#####', '.....']


def glyph_name(cp):
    return 'space' if cp == 0x20 else 'uni%04X' % cp


def build(out_path):
    entries = parse(GLYPHS)
    missing = [cp for cp in charset.CODEPOINTS if cp not in entries]
    extra = [cp for cp in entries if cp not in charset.CODEPOINTS]
    if missing or extra:
        raise GlyphError('missing %s, unexpected %s' % (
            ['U+%04X' % c for c in missing], ['U+%04X' % c for c in extra]))
    glyphs = resolve(entries)

    order = ['.notdef'] + [glyph_name(cp) for cp in charset.CODEPOINTS]
    bitmaps = {'.notdef': notdef_rows()}
    bitmaps.update({glyph_name(cp): glyphs[cp] for cp in charset.CODEPOINTS})

    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({cp: glyph_name(cp) for cp in charset.CODEPOINTS})
    tt_glyphs = {}
    metrics = {}
    for name in order:
        rows = bitmaps[name]
        advance = (len(rows[0]) + 1) * PIXEL
        if not 256 <= advance <= 1024:
            raise GlyphError('%s: advance %d out of range' % (name, advance))
        pen = TTGlyphPen(None)
        for contour in outline(rows):
            pen.moveTo((contour[0][0] * PIXEL, contour[0][1] * PIXEL + DESCENT))
            for x, y in contour[1:]:
                pen.lineTo((x * PIXEL, y * PIXEL + DESCENT))
            pen.closePath()
        tt_glyphs[name] = pen.glyph()
        metrics[name] = advance
    fb.setupGlyf(tt_glyphs)
    glyf = fb.font['glyf']
    hmtx = {}
    for name in order:
        g = glyf[name]
        g.recalcBounds(glyf)
        hmtx[name] = (metrics[name], getattr(g, 'xMin', 0) if g.numberOfContours else 0)
    fb.setupHorizontalMetrics(hmtx)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT, lineGap=0)
    fb.setupNameTable({
        'familyName': FAMILY,
        'styleName': STYLE,
        'uniqueFontIdentifier': '%s-%s' % (FAMILY, STYLE),
        'fullName': '%s %s' % (FAMILY, STYLE),
        'psName': '%s-%s' % (FAMILY, STYLE),
        'version': VERSION,
    }, windows=True, mac=False)
    fb.setupOS2(
        version=4,
        achVendID=VENDOR,
        usWeightClass=400,
        usWidthClass=5,
        fsSelection=0x40 | 0x80,          # REGULAR, USE_TYPO_METRICS
        sTypoAscender=ASCENT,
        sTypoDescender=DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=-DESCENT,
        sxHeight=5 * PIXEL,
        sCapHeight=7 * PIXEL,
        usDefaultChar=0,
        usBreakChar=0x20,
        usMaxContext=0,
        ulUnicodeRange1=(1 << 0) | (1 << 1) | (1 << 9) | (1 << 31),  # Latin, Latin-1, Cyrillic, punctuation
        ulUnicodeRange2=0,
        ulUnicodeRange3=0,
        ulUnicodeRange4=0,
        ulCodePageRange1=(1 << 0) | (1 << 2),  # Latin 1, Cyrillic
        ulCodePageRange2=0,
    )
    fb.setupPost(isFixedPitch=0, underlinePosition=-64, underlineThickness=128)
    fb.setupHead(unitsPerEm=UPM, fontRevision=2.1, created=TIMESTAMP,
                 modified=TIMESTAMP, flags=0x000B, lowestRecPPEM=8)
    fb.setupMaxp()
    fb.font.recalcTimestamp = False
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    tmp = out_path + '.tmp'
    fb.save(tmp)
    os.replace(tmp, out_path)


if __name__ == '__main__':
    try:
        build(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT)
    except GlyphError as e:
        sys.exit('make_font: %s' % e)
