"""Checks web/bganim-data.js against the pictures it was drawn with: every star pixel is the
picture's pixel, its sky colour is the sky around it, and the counts, shapes, regions and
anchors hold.

Run from the repository root with Debian's python3:
    /usr/bin/python3 -m unittest -v tests/art/test_bg_data.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from art_support import art, load_bg_data  # noqa: E402

SCENES = [  # scene, picture, star count, x range, y range
    ("login", "bg_login", 128, (7, 559), (3, 119)),
    ("menu", "bg_menu", 220, (1, 558), (0, 199)),
]
PLUS = {(0, 0), (1, 0), (-1, 0), (0, 1), (0, -1), (2, 0), (-2, 0), (0, 2), (0, -2)}


class BgData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = load_bg_data()

    def test_shape_of_the_constant(self):
        d = self.data
        self.assertEqual(list(d), ["login", "menu", "shade"])
        self.assertEqual(list(d["login"]), ["stars", "chimney"])
        self.assertEqual(list(d["menu"]), ["stars", "moon"])
        self.assertEqual(d["login"]["chimney"], {"x": 474, "y": 172})
        self.assertEqual(d["menu"]["moon"], {"x": 470, "y": 150, "r": 13})
        self.assertEqual(d["shade"], {"k": 0.45, "kDay": 0.28, "a": 150, "b": 410, "soft": 36})

    def test_counts_shapes_and_regions(self):
        for scene, _, count, (x0, x1), (y0, y1) in SCENES:
            with self.subTest(scene):
                stars = self.data[scene]["stars"]
                self.assertEqual(len(stars), count)
                sizes = sorted(len(s) for s in stars)
                self.assertEqual(sizes, [1] * (count - 8) + [9] * 8)
                seen = set()
                for star in stars:
                    for p in star:
                        self.assertEqual(len(p), 8)
                        self.assertTrue(all(isinstance(v, int) for v in p), p)
                        self.assertTrue(all(0 <= v <= 255 for v in p[2:]), p)
                        self.assertTrue(x0 <= p[0] <= x1 and y0 <= p[1] <= y1, p)
                        self.assertNotIn((p[0], p[1]), seen, "stars overlap")
                        seen.add((p[0], p[1]))
                    if len(star) == 9:
                        cx, cy = star[0][:2]
                        self.assertEqual({(p[0] - cx, p[1] - cy) for p in star}, PLUS)
                        # Brightest in the middle, dimmer arms, dimmest tips.
                        by_off = {(p[0] - cx, p[1] - cy): sum(p[2:5]) for p in star}
                        self.assertGreater(by_off[(0, 0)], by_off[(1, 0)])
                        self.assertGreater(by_off[(1, 0)], by_off[(2, 0)])

    def test_star_pixels_are_the_pictures_pixels(self):
        for scene, picture, *_ in SCENES:
            with self.subTest(scene):
                for star in self.data[scene]["stars"]:
                    for x, y, r, g, b, *_sky in star:
                        self.assertEqual(art(picture, x, y)[:3], (r, g, b), (x, y))

    def test_sky_colour_is_the_sky_around_the_star(self):
        for scene, picture, *_ in SCENES:
            with self.subTest(scene):
                star_px = {(p[0], p[1]) for s in self.data[scene]["stars"] for p in s}
                for star in self.data[scene]["stars"]:
                    for x, y, r, g, b, r2, g2, b2 in star:
                        sky = (r2, g2, b2)
                        self.assertGreater(sum((r, g, b)), sum(sky), "a star is brighter")
                        around = [art(picture, x + dx, y + dy)[:3]
                                  for dy in range(-2, 3) for dx in range(-2, 3)
                                  if (x + dx, y + dy) not in star_px
                                  and 0 <= x + dx < 560 and 0 <= y + dy < 355]
                        self.assertTrue(around)
                        nearest = min(max(abs(a - c) for a, c in zip(sky, col)) for col in around)
                        self.assertLessEqual(nearest, 4, (x, y, sky))

    def test_no_star_on_the_moon(self):
        # Twinkling paints the star's sky colour back; on the moon that would cut holes in it.
        moon = self.data["menu"]["moon"]
        for star in self.data["menu"]["stars"]:
            for x, y, *_ in star:
                self.assertGreater((x - moon["x"]) ** 2 + (y - moon["y"]) ** 2,
                                   (moon["r"] + 2) ** 2, (x, y))

    def test_bright_stars_stand_out_and_spread(self):
        for scene, *_ in SCENES:
            with self.subTest(scene):
                bright = [s[0] for s in self.data[scene]["stars"] if len(s) == 9]
                faint = [s[0] for s in self.data[scene]["stars"] if len(s) == 1]
                self.assertGreater(min(sum(p[2:5]) for p in bright),
                                   sorted(sum(p[2:5]) for p in faint)[len(faint) // 2])
                xs = sorted(p[0] for p in bright)
                self.assertGreater(xs[-1] - xs[0], 250, "bright stars spread over the sky")


if __name__ == "__main__":
    unittest.main()
