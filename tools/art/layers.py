"""Animated layers of the menu: the night aurora and the day clouds (one image pixel per
picture pixel; the live background moves them)."""

import math

from pixel import CLEAR, Canvas, dither_level, fbm1, hash01

W = 560

AURORA_TOP, AURORA_BOTTOM = 8, 112
AURORA_MAX_ALPHA = 121
AURORA_GREEN = (96, 255, 170)
AURORA_VIOLET = (168, 96, 255)


def aurora():
    """Two wavy curtains across the sky, green above violet, in 2-wide strips (the live layer
    shifts each strip up and down on its own)."""
    field = {}
    for x0 in range(0, W, 2):
        # Faint vertical stripes: each strip has its own brightness.
        stripe = 0.78 + 0.22 * hash01(x0 // 2, 71)
        g_mid = 40 + 14 * math.sin(x0 / 61 + 0.6) + 8 * (fbm1(x0 / 37, 72, 3) - 0.5) * 2
        v_mid = 80 + 12 * math.sin(x0 / 47 + 2.1) + 6 * (fbm1(x0 / 29, 73, 3) - 0.5) * 2
        g_amp = 0.3 + 0.7 * fbm1(x0 / 80, 74, 3)
        v_amp = 0.25 + 0.6 * fbm1(x0 / 64, 75, 3)
        for y in range(AURORA_TOP, AURORA_BOTTOM + 1):
            g = _curtain(y, g_mid, 20, 6) * g_amp
            v = _curtain(y, v_mid, 14, 5) * v_amp
            # Fade at the top and bottom rows so nothing is cut.
            edge = min(1.0, (y - AURORA_TOP) / 10, (AURORA_BOTTOM - y) / 10)
            if g >= v:
                field[(x0, y)] = (g * stripe * edge, AURORA_GREEN)
            else:
                field[(x0, y)] = (v * stripe * edge, AURORA_VIOLET)
    peak = max(s for s, _ in field.values())
    c = Canvas(W, 355, CLEAR)
    for (x0, y), (s, col) in field.items():
        for x in (x0, x0 + 1):
            lvl = dither_level(s / peak, 8, x, y, 0.6)
            if lvl:
                c.set(x, y, (*col, round(AURORA_MAX_ALPHA * lvl / 8)))
    return c


def _curtain(y, mid, up, down):
    """Aurora curtain profile: a sharp lower hem and a long soft fade upwards."""
    d = y - mid
    return math.exp(-(d / up) ** 2) if d < 0 else math.exp(-(d / down) ** 4)


CLOUD_WHITE = (0xFA, 0xFC, 0xFF)
CLOUD_PALE = (0xD6, 0xE4, 0xF0)
CLOUD_ROWS = (19, 107)

# (centre x, base y, width, height): puffy clouds with flat bases; the first crosses the seam.
CLOUDS = [
    (552, 52, 74, 22),
    (160, 36, 52, 16),
    (300, 84, 88, 24),
    (430, 104, 40, 12),
    (70, 98, 36, 11),
    (232, 58, 28, 9),
]


def clouds():
    h = 130
    c = Canvas(W, h, CLEAR)
    for n, (cx, base, width, height) in enumerate(CLOUDS):
        # A few round puffs along the cloud, the tallest in the middle.
        puffs = []
        count = max(3, width // 14)
        for k in range(count):
            t = (k + 0.5) / count
            px = cx - width / 2 + width * t
            pr = height * (0.45 + 0.55 * math.sin(math.pi * t)) * (0.8 + 0.4 * hash01(k, 40 + n))
            puffs.append((px, base - pr * 0.55, pr))
        for y in range(base - int(height * 1.4), base + 1):
            for dx in range(-width // 2 - height, width // 2 + height + 1):
                x = cx + dx
                inside = any(math.hypot(x - px, (y - py) * 1.25) <= pr for px, py, pr in puffs)
                if not inside or y > base:
                    continue
                # Shade the lower third pale blue, with a stepped edge.
                depth = (base - y) / max(1, height)
                col = CLOUD_PALE if depth < 0.3 or (depth < 0.38 and (x + y) % 2) else CLOUD_WHITE
                xx = int(round(x)) % W
                if CLOUD_ROWS[0] <= y <= CLOUD_ROWS[1]:
                    c.set(xx, y, (*col, 255))
    return c
