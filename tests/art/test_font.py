"""Checks web/fonts/RuneClient.ttf: metrics, names, character set, the pixel
grid, the widths the page's layout relies on, and that the outlines draw
exactly the bitmaps of tools/art/font/glyphs.txt.

Run from the repository root with Debian's python3:
    /usr/bin/python3 -m unittest -v tests/art/test_font.py
"""
import os
import re
import sys
import tempfile
import unittest

from fontTools.pens.areaPen import AreaPen
from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
FONT = os.path.join(ROOT, 'web', 'fonts', 'RuneClient.ttf')
sys.path.insert(0, os.path.join(ROOT, 'tools', 'art', 'font'))
import make_font  # noqa: E402

EXPECTED_CHARS = frozenset(
    list(range(0x20, 0x7F)) + [0xA0, 0xAB, 0xB7, 0xBB]
    + list(range(0x400, 0x500)) + [0x2013, 0x2014, 0x2022, 0x2026])


def load():
    return TTFont(FONT)


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.font = load()

    def test_vertical_metrics(self):
        f = self.font
        os2 = f['OS/2']
        cases = [
            ('unitsPerEm', f['head'].unitsPerEm, 1024),
            ('hhea ascent', f['hhea'].ascent, 896),
            ('hhea descent', f['hhea'].descent, -128),
            ('hhea lineGap', f['hhea'].lineGap, 0),
            ('typo ascender', os2.sTypoAscender, 896),
            ('typo descender', os2.sTypoDescender, -128),
            ('typo lineGap', os2.sTypoLineGap, 0),
            ('win ascent', os2.usWinAscent, 896),
            ('win descent', os2.usWinDescent, 128),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got, want)

    def test_names_weight_vendor(self):
        names = self.font['name']
        cases = {1: 'RuneClient', 2: 'Regular', 3: 'RuneClient-Regular',
                 4: 'RuneClient Regular', 5: 'Version 2.1.0', 6: 'RuneClient-Regular'}
        for name_id, want in cases.items():
            with self.subTest(name_id=name_id):
                rec = names.getName(name_id, 3, 1, 0x409)
                self.assertIsNotNone(rec)
                self.assertEqual(rec.toUnicode(), want)
        self.assertEqual(self.font['OS/2'].achVendID, 'QLMR')
        self.assertEqual(self.font['OS/2'].usWeightClass, 400)

    def test_timestamps_are_fixed(self):
        # A build that stamps the time would change the file on every run.
        head = self.font['head']
        self.assertEqual(head.created, make_font.TIMESTAMP)
        self.assertEqual(head.modified, make_font.TIMESTAMP)


class Characters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.font = load()
        cls.cmap = cls.font.getBestCmap()

    def test_cmap_is_exactly_the_character_set(self):
        self.assertEqual(len(EXPECTED_CHARS), 359)
        self.assertEqual(set(self.cmap), set(EXPECTED_CHARS))
        for table in self.font['cmap'].tables:
            with self.subTest(format=table.format, platform=table.platformID):
                self.assertEqual(set(table.cmap), set(EXPECTED_CHARS))

    def test_missing_glyph_box(self):
        order = self.font.getGlyphOrder()
        self.assertEqual(order[0], '.notdef')
        self.assertNotIn('.notdef', self.cmap.values())
        box = self.font['glyf']['.notdef']
        self.assertGreaterEqual(box.numberOfContours, 2)  # an outline with a hole

    def test_every_character_but_the_spaces_has_ink(self):
        glyf = self.font['glyf']
        for cp, name in sorted(self.cmap.items()):
            with self.subTest('U+%04X' % cp):
                if cp in (0x20, 0xA0):
                    self.assertEqual(glyf[name].numberOfContours, 0)
                else:
                    self.assertGreater(glyf[name].numberOfContours, 0)

    def test_page_texts_have_glyphs(self):
        # No fallback glyph may ever be drawn for the interface's own texts.
        index = os.path.join(ROOT, 'web', 'index.html')
        if not os.path.exists(index):
            self.skipTest('the page is not there yet')
        with open(index, encoding='utf-8') as f:
            if 'fonts.css' not in f.read():
                self.skipTest('the page does not use the font yet')
        texts = []
        for rel, pattern in (('web/index.html', r'>([^<>]+)<|"([^"]*)"'),
                             ('web/app.js', r'"((?:[^"\\\n]|\\.)*)"|\'((?:[^\'\\\n]|\\.)*)\'|`([^`]*)`')):
            path = os.path.join(ROOT, rel)
            if not os.path.exists(path):
                continue
            with open(path, encoding='utf-8') as f:
                src = f.read()
            for m in re.finditer(pattern, src):
                texts.append((rel, ''.join(g for g in m.groups() if g)))
        for rel, text in texts:
            for ch in text:
                if ch in '\n\r\t':
                    continue
                with self.subTest(file=rel, char='U+%04X' % ord(ch)):
                    self.assertIn(ord(ch), self.cmap)


class Grid(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.font = load()
        cls.glyf = cls.font['glyf']
        cls.hmtx = cls.font['hmtx']

    def test_points_on_the_64_unit_grid(self):
        for name in self.font.getGlyphOrder():
            g = self.glyf[name]
            if g.numberOfContours <= 0:
                continue
            coords, _, flags = g.getCoordinates(self.glyf)
            with self.subTest(name):
                self.assertTrue(all(flag & 1 for flag in flags), 'off-curve point')
                self.assertEqual([p for p in coords if p[0] % 64 or p[1] % 64], [])

    def test_advances(self):
        for name in self.font.getGlyphOrder():
            advance, lsb = self.hmtx[name]
            with self.subTest(name):
                self.assertEqual(advance % 128, 0)
                self.assertGreaterEqual(advance, 256)
                self.assertLessEqual(advance, 1024)

    def test_ink_within_the_line_box_from_x0_with_a_gap_after(self):
        for name in self.font.getGlyphOrder():
            g = self.glyf[name]
            if g.numberOfContours <= 0:
                continue
            advance, lsb = self.hmtx[name]
            with self.subTest(name):
                self.assertEqual((g.xMin, lsb), (0, 0))
                self.assertIn(advance - g.xMax, (128, 192))
                self.assertGreaterEqual(g.yMin, -128)
                self.assertLessEqual(g.yMax, 896)

    def test_no_overlapping_contours(self):
        # Outer contours run clockwise and holes counter-clockwise, and none
        # overlaps another: the signed areas add up to the inked area alone.
        glyphs = make_font.resolve(make_font.parse(make_font.GLYPHS))
        cmap = self.font.getBestCmap()
        gs = self.font.getGlyphSet()
        for cp, name in sorted(cmap.items()):
            ink = sum(row.count('#') for row in glyphs[cp]) * 128 * 128
            pen = AreaPen(gs)
            gs[name].draw(pen)
            with self.subTest('U+%04X' % cp):
                self.assertEqual(-pen.value, ink)


class NamedWidths(unittest.TestCase):
    """The widths the page's layout and look rely on, in font pixels of 64 units."""

    @classmethod
    def setUpClass(cls):
        cls.font = load()
        cls.cmap = cls.font.getBestCmap()

    def box(self, ch):
        name = self.cmap[ord(ch)]
        g = self.font['glyf'][name]
        advance = self.font['hmtx'][name][0]
        return ((g.xMax - g.xMin) // 64, (g.yMax - g.yMin) // 64, advance // 64, g.yMin // 64)

    def test_table(self):
        capitals_digits = [chr(c) for c in range(ord('A'), ord('Z') + 1)] + list('0123456789')
        cases = [(ch, (10, 14, 12, 0)) for ch in capitals_digits]
        cases += [
            ('i', (2, 14, 4, 0)),
            ('Ж', (14, 14, 16, 0)),
            ('a', (10, 10, 12, 0)),
            ('o', (10, 10, 12, 0)),
            ('ж', (10, 10, 12, 0)),
            ('g', (10, 12, 12, -2)),
            ('р', (10, 12, 12, -2)),
            ('у', (10, 12, 12, -2)),
            ('Щ', (12, 16, 14, -2)),
        ]
        for ch, want in cases:
            with self.subTest(ch):
                self.assertEqual(self.box(ch), want)

    def test_zh_is_the_widest(self):
        widest = max(self.font['hmtx'][n][0] for n in self.font.getGlyphOrder())
        self.assertEqual(widest, 1024)
        self.assertEqual(self.font['hmtx'][self.cmap[ord('Ж')]][0], widest)


class Rendering(unittest.TestCase):
    def test_outlines_draw_the_source_bitmaps(self):
        # At 16 px one font pixel is one image pixel: every glyph must come out
        # as its bitmap doubled, each pixel fully on or off (a wrong winding or
        # a point off the grid shows up here).
        glyphs = make_font.resolve(make_font.parse(make_font.GLYPHS))
        font = ImageFont.truetype(FONT, 16, layout_engine=ImageFont.Layout.BASIC)
        for cp in sorted(EXPECTED_CHARS):
            rows = glyphs[cp]
            width = len(rows[0]) * 2
            im = Image.new('L', (width + 8, 24), 0)
            # Baseline 14 pixels under the top of the grid.
            ImageDraw.Draw(im).text((4, 4 + 14), chr(cp), font=font, fill=255, anchor='ls')
            want = Image.new('L', (width + 8, 24), 0)
            for r, row in enumerate(rows):
                for c, ch in enumerate(row):
                    if ch == '#':
                        want.paste(255, (4 + 2 * c, 4 + 2 * r, 6 + 2 * c, 6 + 2 * r))
            with self.subTest('U+%04X' % cp):
                self.assertEqual(list(im.getdata()), list(want.getdata()))


class Reproducible(unittest.TestCase):
    def test_regenerating_gives_the_committed_bytes(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'RuneClient.ttf')
            make_font.build(out)
            with open(out, 'rb') as a, open(FONT, 'rb') as b:
                self.assertTrue(a.read() == b.read(),
                                'web/fonts/RuneClient.ttf is not what tools/art/font/make_font.py builds')


if __name__ == '__main__':
    unittest.main()
