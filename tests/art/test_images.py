"""Checks the 57 interface images of web/img and the application icons: names, sizes, colour
types, the pixel grid, and the colours, slices and shapes the style sheet relies on.

Run from the repository root with Debian's python3:
    /usr/bin/python3 -m unittest -v tests/art/test_images.py
"""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from art_support import (ICONS, IMG, art, hex_rgb, hex_rgba, image, png_header)  # noqa: E402

RGB, RGBA = 2, 6

# name: (width, height, colour type)
FILES = {
    "bg_login": (1120, 710, RGB), "bg_menu": (1120, 710, RGB), "bg_menu_day": (1120, 710, RGB),
    "anim_aurora": (560, 355, RGBA), "anim_clouds": (560, 130, RGBA),
    "vignette": (128, 128, RGBA),
    "mbtn": (128, 80, RGBA), "mbtn_h": (128, 80, RGBA),
    "mbtn_play": (128, 80, RGBA), "mbtn_play_h": (128, 80, RGBA),
    "panel": (128, 128, RGBA), "frame": (128, 128, RGBA), "line": (128, 2, RGBA),
    "track_v": (8, 32, RGBA), "knob_v": (20, 52, RGBA), "knob_v_h": (20, 52, RGBA),
    "knob": (52, 20, RGBA), "knob_h": (52, 20, RGBA),
    "crest_x2": (128, 128, RGBA), "crest": (64, 64, RGBA),
    "ico_close": (14, 10, RGBA), "ico_min": (14, 4, RGBA), "ico_gear": (14, 14, RGBA),
    "ico_refresh": (14, 12, RGBA), "ico_logout": (14, 14, RGBA), "ico_play": (10, 18, RGBA),
    "ico_info": (4, 14, RGBA), "ico_discord": (24, 18, RGBA), "ico_vk": (26, 14, RGBA),
    "ico_console": (22, 14, RGBA), "ico_check": (14, 12, RGBA),
    "ico_discord_w": (24, 18, RGBA), "ico_vk_w": (26, 14, RGBA),
    "fire_glow": (256, 256, RGBA), "spark": (9, 9, RGBA),
}
for _fam in ("gray", "green", "brown", "red", "info"):
    FILES[f"btn_{_fam}"] = FILES[f"btn_{_fam}_h"] = (64, 64, RGBA)
for _fam in ("gray", "red", "console", "discord", "vk", "info"):
    FILES[f"wbtn_{_fam}"] = FILES[f"wbtn_{_fam}_h"] = (52, 52, RGBA)

# Drawn at one image pixel per picture or canvas pixel (or smooth); all others are doubled.
NOT_DOUBLED = {"anim_aurora", "anim_clouds", "vignette", "fire_glow", "spark", "crest"}

# sprite: (face, highlight, shade) normal and hover
BUTTONS = {
    "gray": (("#46484a", "#6e7072", "#242628"), ("#5c5e60", "#848688", "#3a3c3e")),
    "green": (("#2a472a", "#4a7c4a", "#182818"), ("#345834", "#5c9b5c", "#1e321e")),
    "brown": (("#8e684d", "#f2e9b9", "#36261e"), ("#a67e4e", "#fcf4ba", "#c38e1b")),
    "red": (("#950001", "#b30000", "#6c0101"), ("#ba0001", "#df0000", "#870101")),
    "info": (("#2e788a", "#4f9aa7", "#154553"), ("#58c0d8", "#86eeff", "#36788c")),
    "console": (("#256436", "#459056", "#11351c"), ("#4ca464", "#78e090", "#306240")),
    "discord": (("#3f48ae", "#565fb7", "#252b73"), ("#707dff", "#909cff", "#4c54b8")),
    "vk": (("#0055b7", "#326cb7", "#00357a"), ("#188fff", "#5eaeff", "#1862c2")),
}
BTN = ("gray", "green", "brown", "red", "info")
WBTN = ("gray", "red", "console", "discord", "vk", "info")
GLOW = hex_rgb("#e09a00")
GLOW_ALPHAS = (203, 122, 61, 20)

# name: outline, fill, highlight, shade, accent
MBTN = {
    "mbtn": ("#060a0c", "#131d23", "#1e2c34", "#0b1115", "#1a5c6c"),
    "mbtn_h": ("#96783c", "#1b2830", "#283a44", "#10181d", "#60d6e2"),
    "mbtn_play": ("#d7c78d", "#967054", "#be9470", "#684c3a", "#ffecaa"),
    "mbtn_play_h": ("#ffecaa", "#ac8262", "#d4aa82", "#785842", "#fffadc"),
}

HOVER_TWINS = ([(f"btn_{f}", f"btn_{f}_h") for f in BTN]
               + [(f"wbtn_{f}", f"wbtn_{f}_h") for f in WBTN]
               + [("mbtn", "mbtn_h"), ("mbtn_play", "mbtn_play_h"),
                  ("knob_v", "knob_v_h"), ("knob", "knob_h")])

WHITE = (255, 255, 255)
GOLD = hex_rgb("#d7c78d")
ICONS_ONE_COLOUR = {
    "ico_check": WHITE, "ico_close": WHITE, "ico_console": WHITE, "ico_gear": WHITE,
    "ico_info": WHITE, "ico_logout": WHITE, "ico_min": WHITE, "ico_refresh": WHITE,
    "ico_play": GOLD, "ico_discord": hex_rgb("#8c9aff"), "ico_vk": hex_rgb("#4696ff"),
    "ico_discord_w": WHITE, "ico_vk_w": WHITE,
}


def opaque_mask(name):
    img = image(name)
    return {(x, y) for y in range(img.height) for x in range(img.width)
            if img.getpixel((x, y))[3] == 255}


class FileSet(unittest.TestCase):
    def test_exactly_the_57_files(self):
        on_disk = {n[:-4] for n in os.listdir(IMG) if n.endswith(".png")}
        self.assertEqual(len(FILES), 57)
        self.assertEqual(on_disk, set(FILES))
        self.assertEqual(set(os.listdir(IMG)) - {n + ".png" for n in FILES}, set())

    def test_size_depth_and_colour_type(self):
        for name, (w, h, ctype) in FILES.items():
            with self.subTest(name):
                self.assertEqual(png_header(os.path.join(IMG, name + ".png")), (w, h, 8, ctype))

    def test_doubled_images_are_made_of_2x2_blocks(self):
        for name in sorted(set(FILES) - NOT_DOUBLED):
            with self.subTest(name):
                img = image(name)
                px = img.load()
                bad = [(x, y) for y in range(0, img.height, 2) for x in range(0, img.width, 2)
                       if not px[x, y] == px[x + 1, y] == px[x, y + 1] == px[x + 1, y + 1]]
                self.assertEqual(bad[:5], [])


class SquareButtons(unittest.TestCase):
    """btn_* (24 art pixel face in 32) and wbtn_* (18 in 26), normal and hover."""

    def cases(self):
        for fam in BTN:
            yield f"btn_{fam}", 32, 24, BUTTONS[fam]
        for fam in WBTN:
            yield f"wbtn_{fam}", 26, 18, BUTTONS[fam]

    def test_face_edges_and_cut_corners(self):
        for base, size, face, (normal, hover) in self.cases():
            for name, cols in ((base, normal), (base + "_h", hover)):
                with self.subTest(name):
                    fc, hi, sh = (hex_rgba(c) for c in cols)
                    m, last, mid = (size - face) // 2, (size + face) // 2 - 1, size // 2
                    self.assertEqual(art(name, mid, mid), fc)
                    self.assertEqual(art(name, mid, m), hi)       # top edge
                    self.assertEqual(art(name, m, mid), hi)       # left edge
                    self.assertEqual(art(name, mid, last), sh)    # bottom edge
                    self.assertEqual(art(name, last, mid), sh)    # right edge
                    self.assertEqual(art(name, m + 1, m + 1), fc)
                    self.assertEqual(art(name, last - 1, last - 1), fc)
                    for cx, cy in ((m, m), (last, m), (m, last), (last, last)):
                        self.assertLess(art(name, cx, cy)[3], 255, "corner must be cut")
                    # The face is exactly face x face art pixels (corners cut), centred.
                    expected = {(2 * x + dx, 2 * y + dy)
                                for y in range(m, last + 1) for x in range(m, last + 1)
                                if (x, y) not in ((m, m), (last, m), (m, last), (last, last))
                                for dx in (0, 1) for dy in (0, 1)}
                    self.assertEqual(opaque_mask(name), expected)

    def test_glow_rings_only_on_hover(self):
        for base, size, face, _ in self.cases():
            m, last, mid = (size - face) // 2, (size + face) // 2 - 1, size // 2
            with self.subTest(base):
                img = image(base)
                outside = [img.getpixel((x, y))[3] for y in range(img.height)
                           for x in range(img.width) if not (2 * m <= x <= 2 * last + 1
                                                             and 2 * m <= y <= 2 * last + 1)]
                self.assertEqual(set(outside), {0})
            with self.subTest(base + "_h"):
                name = base + "_h"
                for d, alpha in enumerate(GLOW_ALPHAS, start=1):
                    for x, y in ((mid, m - d), (mid, last + d), (m - d, mid), (last + d, mid)):
                        self.assertEqual(art(name, x, y), GLOW + (alpha,), (x, y, d))

    def test_small_buttons_stretch_only_uniform_columns(self):
        # The style sheet keeps 24 image columns at each end and stretches the middle 16.
        for fam in BTN:
            for name in (f"btn_{fam}", f"btn_{fam}_h"):
                with self.subTest(name):
                    img = image(name)
                    for y in range(64):
                        self.assertEqual(len({img.getpixel((x, y)) for x in range(24, 40)}), 1)


class MenuButtons(unittest.TestCase):
    def test_colours_and_geometry(self):
        for name, cols in MBTN.items():
            outline, fill, hi, sh, accent = (hex_rgba(c) for c in cols)
            with self.subTest(name):
                self.assertEqual(art(name, 32, 0), outline)
                self.assertEqual(art(name, 32, 39), outline)
                self.assertEqual(art(name, 0, 20), outline)
                self.assertEqual(art(name, 63, 20), outline)
                self.assertEqual(art(name, 32, 1), hi)
                self.assertEqual(art(name, 1, 20), hi)
                self.assertEqual(art(name, 32, 38), sh)
                self.assertEqual(art(name, 62, 20), sh)
                self.assertEqual(art(name, 32, 20), fill)
                for y in range(10, 30):
                    for x in range(4, 7):
                        self.assertEqual(art(name, x, y), accent)
                self.assertEqual(art(name, 4, 9), fill)
                self.assertEqual(art(name, 4, 30), fill)
                # Corners cut diagonally across 8 art pixels.
                for x, y in ((7, 0), (0, 7), (56, 0), (63, 7), (7, 39), (56, 39), (63, 32)):
                    self.assertEqual(art(name, x, y)[3], 0, (x, y))
                for x, y in ((8, 0), (0, 8), (55, 0), (4, 4), (59, 35)):
                    self.assertEqual(art(name, x, y), outline, (x, y))
                studs = [(x, y) for y in range(40) for x in range(16)
                         if art(name, x, y) == accent and not (4 <= x <= 6 and 10 <= y <= 29)]
                self.assertEqual(len(studs), 4)

    def test_middle_columns_stretch_cleanly(self):
        # The style sheet keeps 32 image columns at each end and stretches the middle.
        for name in MBTN:
            with self.subTest(name):
                img = image(name)
                for y in range(80):
                    self.assertEqual(len({img.getpixel((x, y)) for x in range(32, 96)}), 1)


class HoverTwins(unittest.TestCase):
    def test_hover_has_the_same_opaque_face(self):
        for normal, hover in HOVER_TWINS:
            with self.subTest(hover):
                self.assertEqual(opaque_mask(normal), opaque_mask(hover))

    def test_hover_face_is_lighter(self):
        def lum(c):
            return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
        for normal, hover in HOVER_TWINS:
            with self.subTest(hover):
                img_n, img_h = image(normal), image(hover)
                mid = (img_n.width // 2, img_n.height // 2)
                self.assertGreater(lum(img_h.getpixel(mid)), lum(img_n.getpixel(mid)))


class PanelAndFrame(unittest.TestCase):
    def test_outlines_fill_and_corner_points(self):
        inner = hex_rgba("#1a262e")
        for name, centre in (("panel", hex_rgba("#090e12", 226)), ("frame", (0, 0, 0, 0))):
            with self.subTest(name):
                self.assertEqual(art(name, 32, 0), hex_rgba("#96783c"))
                self.assertEqual(art(name, 0, 32), hex_rgba("#96783c"))
                self.assertEqual(art(name, 32, 1), inner)
                self.assertEqual(art(name, 62, 32), inner)
                self.assertEqual(art(name, 32, 32), centre)
                self.assertEqual(art(name, 16, 16), centre)
                golds = {(x, y) for y in range(64) for x in range(64)
                         if art(name, x, y) == hex_rgba("#d7c78d")}
                self.assertEqual(golds, {(5, 5), (58, 5), (5, 58), (58, 58)})
                for x, y in golds:
                    # In the middle of the inner outline's diagonal: the outline runs on
                    # through the two diagonal neighbours across the cut.
                    sx = 1 if x < 32 else -1
                    sy = 1 if y < 32 else -1
                    self.assertEqual(art(name, x - sx, y + sy), inner)
                    self.assertEqual(art(name, x + sx, y - sy), inner)
                    self.assertEqual(art(name, x - sx, y), hex_rgba("#96783c"))

    def test_corners_follow_the_window_outline_steps(self):
        # The window's outline cuts each corner in 10 steps of one art pixel: row r of the
        # corner starts at art column 9 - r. The frame's outer line must follow it exactly.
        for name in ("panel", "frame"):
            with self.subTest(name):
                for r in range(10):
                    row = [art(name, x, r)[3] for x in range(64)]
                    first = next(x for x, a in enumerate(row) if a)
                    last = max(x for x, a in enumerate(row) if a)
                    self.assertEqual((first, last), (9 - r, 54 + r), r)
                    self.assertEqual(art(name, first, r), hex_rgba("#96783c"))
                    bottom = [art(name, x, 63 - r)[3] for x in range(64)]
                    self.assertEqual(next(x for x, a in enumerate(bottom) if a), 9 - r)


class SmallParts(unittest.TestCase):
    def test_line_is_solid_gold(self):
        img = image("line")
        self.assertEqual({img.getpixel((x, y)) for x in range(128) for y in range(2)},
                         {hex_rgba("#d7c78d")})

    def test_track_is_a_centred_stripe(self):
        img = image("track_v")
        for y in range(32):
            row = [img.getpixel((x, y)) for x in range(8)]
            self.assertEqual(row[2:6], [hex_rgba("#182228")] * 4)
            self.assertEqual([p[3] for p in row[:2] + row[6:]], [0] * 4)

    def test_knobs(self):
        cases = [  # name, outline, fill, highlight, grip, upright
            ("knob_v", "#36261e", "#967054", "#b88c68", "#d7c78d", True),
            ("knob_v_h", "#4c3930", "#c09270", "#e8b488", "#fffab5", True),
            ("knob", "#36261e", "#967054", "#b88c68", "#d7c78d", False),
            ("knob_h", "#4c3930", "#c09270", "#e8b488", "#fffab5", False),
        ]
        for name, outline, fill, hi, grip, upright in cases:
            with self.subTest(name):
                w, h = (10, 26) if upright else (26, 10)
                colours = {}
                for y in range(h):
                    for x in range(w):
                        colours.setdefault(art(name, x, y), []).append((x, y))
                self.assertEqual(art(name, w // 2, 0), hex_rgba(outline))
                self.assertEqual(art(name, 0, h // 2), hex_rgba(outline))
                for c in (fill, hi, grip):
                    self.assertIn(hex_rgba(c), colours, c)
                self.assertEqual(len(colours[hex_rgba(grip)]), 12, "three grip lines of 4")
                his = colours[hex_rgba(hi)]
                if upright:
                    self.assertTrue(all(x < w // 2 for x, _ in his), "highlight on the left")
                    self.assertEqual(len({y for _, y in colours[hex_rgba(grip)]}), 3)
                else:
                    self.assertTrue(all(y > h // 2 for _, y in his), "highlight along the bottom")
                    self.assertEqual(len({x for x, _ in colours[hex_rgba(grip)]}), 3)
                for cx, cy in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
                    self.assertEqual(art(name, cx, cy)[3], 0, "rounded ends")

    def test_icons_are_one_colour(self):
        for name, colour in ICONS_ONE_COLOUR.items():
            with self.subTest(name):
                img = image(name)
                px = {img.getpixel((x, y)) for x in range(img.width) for y in range(img.height)}
                opaque = {p for p in px if p[3]}
                self.assertEqual(opaque, {colour + (255,)})
                if name != "ico_min":  # the dash fills its whole box
                    self.assertIn((0, 0, 0, 0), px)

    def test_white_variants_have_the_same_shape(self):
        for name in ("ico_discord", "ico_vk"):
            with self.subTest(name):
                self.assertEqual(opaque_mask(name), opaque_mask(name + "_w"))

    def test_spark(self):
        img = image("spark")
        colour = hex_rgb("#fff6d2")
        expected = {(4, 4): 255}
        for k, a in enumerate((205, 155, 105, 55), start=1):
            for dx, dy in ((k, 0), (-k, 0), (0, k), (0, -k)):
                expected[(4 + dx, 4 + dy)] = a
        for y in range(9):
            for x in range(9):
                p = img.getpixel((x, y))
                self.assertEqual(p[3], expected.get((x, y), 0), (x, y))
                if p[3]:
                    self.assertEqual(p[:3], colour)

    def test_fire_glow(self):
        img = image("fire_glow")
        px = img.load()
        self.assertEqual({px[x, y][:3] for x in range(256) for y in range(256) if px[x, y][3]},
                         {hex_rgb("#ff8c32")})
        self.assertEqual(px[128, 128][3], 100)
        for x, y in ((0, 128), (255, 127), (127, 0), (128, 255)):
            self.assertEqual(px[x, y][3], 4, (x, y))
        ray = [px[128 + i, 128][3] for i in range(128)]
        self.assertEqual(ray, sorted(ray, reverse=True), "fades outwards")

    def test_vignette(self):
        img = image("vignette")
        px = img.load()
        self.assertEqual({px[x, y][:3] for x in range(128) for y in range(128)}, {(0, 0, 0)})
        self.assertEqual(px[64, 64][3], 0)
        for x, y in ((0, 64), (127, 63), (64, 0), (63, 127)):
            self.assertAlmostEqual(px[x, y][3], 70, delta=1)
        for x, y in ((0, 0), (127, 0), (0, 127), (127, 127)):
            self.assertEqual(px[x, y][3], 215)
        for ray in ([px[64 + i, 64][3] for i in range(64)],
                    [px[64 + i, 64 + i][3] for i in range(64)]):
            self.assertEqual(ray, sorted(ray), "rises smoothly outwards")
            self.assertLessEqual(max(b - a for a, b in zip(ray, ray[1:])), 20)


class Layers(unittest.TestCase):
    def test_aurora(self):
        img = image("anim_aurora")
        px = img.load()
        green_rows, violet_rows, alphas = [], [], set()
        for y in range(355):
            for x in range(560):
                r, g, b, a = px[x, y]
                if not a:
                    continue
                self.assertTrue(8 <= y <= 112, (x, y))
                alphas.add(a)
                (green_rows if g > b else violet_rows).append(y)
        self.assertEqual(max(alphas), 121)
        self.assertGreater(len(green_rows), 5000)
        self.assertGreater(len(violet_rows), 2000)
        self.assertLess(sum(green_rows) / len(green_rows), sum(violet_rows) / len(violet_rows))
        covered = {x for y in range(355) for x in range(560) if px[x, y][3]}
        self.assertEqual(len(covered), 560, "bands run across the whole width")

    def test_clouds_colours_rows_and_seamless_tiling(self):
        img = image("anim_clouds")
        px = img.load()
        colours = set()
        for y in range(130):
            for x in range(560):
                p = px[x, y]
                if p[3]:
                    colours.add(p)
                    self.assertTrue(19 <= y <= 107, (x, y))
        self.assertEqual(colours, {hex_rgba("#fafcff"), hex_rgba("#d6e4f0")})

        def seam(x0, x1):
            return sum(1 for y in range(130) if (px[x0, y][3] > 0) != (px[x1, y][3] > 0))
        # Placed twice side by side, column 559 meets column 0: the join must look like any
        # other pair of neighbouring columns, and some cloud must actually cross it.
        worst_inner = max(seam(x, x + 1) for x in range(559))
        self.assertLessEqual(seam(559, 0), worst_inner)
        self.assertTrue(any(px[0, y][3] and px[559, y][3] for y in range(130)))


class Pictures(unittest.TestCase):
    def pic(self, name, x, y):
        return art(name, x, y)[:3]

    def test_centre_band_is_darker(self):
        def lum(c):
            return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
        for name, factor in (("bg_login", 0.85), ("bg_menu", 0.85), ("bg_menu_day", 0.92)):
            with self.subTest(name):
                def mean(xs):
                    vals = [lum(self.pic(name, x, y)) for y in range(0, 90, 3) for x in xs]
                    return sum(vals) / len(vals)
                inside = mean(range(200, 360, 3))
                outside = (mean(range(90, 120, 3)) + mean(range(440, 470, 3))) / 2
                self.assertLess(inside, outside * factor)

    def test_chimney_top(self):
        # The smoke leaves from picture pixel (474, 172): the chimney's cap row starts there.
        cap = {self.pic("bg_login", x, 172) for x in range(471, 478)}
        self.assertEqual(len(cap), 1)
        (cap_colour,) = cap
        for x in range(471, 478):
            self.assertNotEqual(self.pic("bg_login", x, 171), cap_colour)
        self.assertNotEqual(self.pic("bg_login", 470, 172), cap_colour)
        self.assertNotEqual(self.pic("bg_login", 478, 172), cap_colour)

    def test_moon_and_sun_centre_and_radius(self):
        cx, cy = 470, 150

        def lum(c):
            return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
        def moonlit(c):
            return lum(c) >= 170

        def sunlit(c):  # warm against the blue sky and its halo
            return lum(c) >= 200 and c[0] - c[2] >= 20
        for name, lit_test in (("bg_menu", moonlit), ("bg_menu_day", sunlit)):
            with self.subTest(name):
                lit = [(x, y) for y in range(cy - 24, cy + 25) for x in range(cx - 24, cx + 25)
                       if lit_test(self.pic(name, x, y))]
                self.assertTrue(lit)
                reach = [math.hypot(x - cx, y - cy) for x, y in lit]
                self.assertLessEqual(max(reach), 13.5)
                self.assertGreaterEqual(max(reach), 12.5)
                self.assertIn((cx + 13, cy), lit)


class AppIcon(unittest.TestCase):
    def test_sizes_and_shape(self):
        from PIL import Image
        for size in (16, 24, 32, 48, 64, 128, 256):
            with self.subTest(size):
                path = os.path.join(ICONS, f"icon-{size}.png")
                self.assertEqual(png_header(path), (size, size, 8, RGBA))
                img = Image.open(path).convert("RGBA")
                # A diamond: clear corners, solid middle and points on each edge's centre.
                for p in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
                    self.assertEqual(img.getpixel(p)[3], 0)
                for p in ((size // 2, size // 2), (size // 2, size // 10), (size // 10, size // 2)):
                    self.assertEqual(img.getpixel(p)[3], 255, p)

    def test_large_icons_enlarge_the_crest(self):
        from PIL import Image
        crest = image("crest")
        for size in (64, 128, 256):
            with self.subTest(size):
                img = Image.open(os.path.join(ICONS, f"icon-{size}.png")).convert("RGBA")
                self.assertEqual(img.resize((64, 64), Image.NEAREST).tobytes(), crest.tobytes())
        self.assertEqual(image("crest_x2").resize((64, 64), Image.NEAREST).tobytes(),
                         crest.tobytes())


if __name__ == "__main__":
    unittest.main()
