"""Small pixel-art toolkit shared by the image generators.

Everything here is deterministic: no clock, no global random state. Randomness comes from
`hash01`, the same integer hash the live background uses, so a picture and the data drawn
from it can never drift apart.
"""

import math
import os

from PIL import Image

MASK32 = 0xFFFFFFFF

# The page's palette (text colours and surfaces).
GOLD = (0xD7, 0xC7, 0x8D)
GOLD_LO = (0x96, 0x78, 0x3C)
WHITE = (0xFF, 0xFF, 0xFF)
CREAM = (0xFF, 0xF4, 0xD6)
INK = (0x06, 0x0A, 0x0C)
FIELD = (0x09, 0x0E, 0x12)


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def hash01(i, salt):
    """Fixed number in [0, 1) for an integer and a salt (32-bit wrap-around arithmetic)."""
    t = ((i & MASK32) ^ ((salt * 0x9E3779B1) & MASK32)) & MASK32
    t = (t * 0x85EBCA6B) & MASK32
    t ^= t >> 13
    t = (t * 0xC2B2AE35) & MASK32
    t ^= t >> 16
    return t / 4294967296.0


class Rand:
    """A stream of hash01 numbers for one salt: good enough for placing things."""

    def __init__(self, salt):
        self.salt = salt
        self.i = 0

    def next(self):
        self.i += 1
        return hash01(self.i, self.salt)

    def uniform(self, a, b):
        return a + (b - a) * self.next()

    def int(self, a, b):
        """Whole number in a..b inclusive."""
        return a + min(b - a, int(self.next() * (b - a + 1)))


def noise1(x, salt, period=None):
    """Smooth value noise in [0, 1) along one axis; wraps at `period` when given."""
    i = math.floor(x)
    f = x - i
    a, b = i, i + 1
    if period:
        a %= period
        b %= period
    u = f * f * (3 - 2 * f)
    return hash01(a, salt) * (1 - u) + hash01(b, salt) * u


def fbm1(x, salt, octaves=4, period=None):
    total, amp, norm, freq = 0.0, 1.0, 0.0, 1.0
    for o in range(octaves):
        p = int(period * freq) if period else None
        total += amp * noise1(x * freq, salt + 17 * o, p)
        norm += amp
        amp *= 0.5
        freq *= 2
    return total / norm


BAYER4 = (
    (0, 8, 2, 10),
    (12, 4, 14, 6),
    (3, 11, 1, 9),
    (15, 7, 13, 5),
)


def bayer(x, y):
    """Ordered-dither threshold in (0, 1) for a pixel."""
    return (BAYER4[y & 3][x & 3] + 0.5) / 16.0


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else int(round(v))


def mix(a, b, t):
    return tuple(clamp8(a[i] + (b[i] - a[i]) * t) for i in range(3))


def scale_rgb(c, k):
    return tuple(clamp8(v * k) for v in c[:3])


def add_rgb(c, d, k):
    return tuple(clamp8(c[i] + d[i] * k) for i in range(3))


def lum(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


def stepped(t, steps):
    """Quantise t in [0, 1] to `steps` levels: the banding pixel art wants."""
    return min(steps, math.floor(t * steps + 1e-9)) / steps


def dither_level(t, levels, x, y, spread=0.5):
    """Quantise t in [0, 1] to 0..levels with ordered dithering confined to the middle
    `spread` of each step, so bands stay flat and only their borders are checkered."""
    v = t * levels
    base = math.floor(v)
    frac = v - base
    frac = (frac - 0.5) / spread + 0.5
    if frac >= 1:
        base += 1
    elif frac > 0 and frac > bayer(x, y):
        base += 1
    return max(0, min(levels, base))


class Canvas:
    """A grid of colour tuples (RGB or RGBA) with a few drawing helpers."""

    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [fill] * (w * h)

    def inside(self, x, y):
        return 0 <= x < self.w and 0 <= y < self.h

    def get(self, x, y):
        return self.px[y * self.w + x]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def rect(self, x0, y0, x1, y1, c):
        """Fill x0..x1, y0..y1 inclusive."""
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            row = y * self.w
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.px[row + x] = c

    def blend(self, x, y, c, a):
        """Paint c over the pixel with opacity a in [0, 1] (RGB canvases)."""
        if 0 <= x < self.w and 0 <= y < self.h and a > 0:
            i = y * self.w + x
            self.px[i] = mix(self.px[i], c, min(1.0, a))

    def copy(self):
        other = Canvas(self.w, self.h)
        other.px = list(self.px)
        return other

    def image(self, scale=1):
        mode = "RGBA" if len(self.px[0]) == 4 else "RGB"
        img = Image.new(mode, (self.w, self.h))
        img.putdata(self.px)
        if scale != 1:
            img = img.resize((self.w * scale, self.h * scale), Image.NEAREST)
        return img


def save_png(img, path):
    """Write a PNG with no text chunks or time stamps, so output is byte-for-byte stable."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, format="PNG", optimize=False, compress_level=9)


def rgba(c, a=255):
    return (c[0], c[1], c[2], a)


CLEAR = (0, 0, 0, 0)


def ring_distances(mask, w, h):
    """Taxicab distance of every inside pixel to the nearest outside pixel (the border of the
    grid counts as outside); 0 for outside pixels. Used for outlines that follow stepped cuts."""
    big = w + h
    dist = [0 if not mask[i] else big for i in range(w * h)]
    for y in range(h):
        for x in range(w):
            i = y * w + x
            if not mask[i]:
                continue
            up = dist[i - w] if y > 0 else 0
            left = dist[i - 1] if x > 0 else 0
            dist[i] = min(dist[i], up + 1, left + 1)
    for y in range(h - 1, -1, -1):
        for x in range(w - 1, -1, -1):
            i = y * w + x
            if not mask[i]:
                continue
            down = dist[i + w] if y < h - 1 else 0
            right = dist[i + 1] if x < w - 1 else 0
            dist[i] = min(dist[i], down + 1, right + 1)
    return dist
