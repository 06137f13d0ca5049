"""The crest: a gold-edged diamond holding a hammer raised over an anvil with a glowing
work-piece. Drawn on a 64-unit design grid and rasterised at any pixel size, so the 64 px
crest is exact pixel art and the small application icons stay crisp instead of blurred."""

import math

from pixel import CLEAR, GOLD, GOLD_LO, INK, Canvas, add_rgb, dither_level, mix, rgba

GOLD_HI = (240, 228, 180)
STEEL_HI, STEEL, STEEL_LO, STEEL_DK = (214, 220, 224), (154, 163, 168), (96, 106, 112), (60, 70, 76)
WOOD, WOOD_LO, GRIP = (150, 104, 64), (100, 66, 40), (70, 44, 28)
HOT, SPARK, SPARK_HI, COLD = (255, 140, 50), (255, 214, 120), (255, 246, 210), (200, 70, 30)
FIELD_TOP, FIELD_BOTTOM = (44, 60, 72), (16, 24, 32)

DIAMOND = 32.0   # half diagonal in design units
HAMMER = (25.5, 16.5, math.radians(36))  # head centre and handle angle


def figure_at(u, v):
    """Colour of the figure at design point (u, v) (0..64), or None; later checks win."""
    col = None
    # Anvil: horn, face, waist, foot.
    if 37 <= v < 42 and 18 <= u < 46:
        col = STEEL_HI if v < 38 else STEEL_LO if v >= 40 else STEEL
    if 37 <= v < 40:
        i = v - 37
        if 9 + 3 * i <= u < 18:
            col = STEEL_HI if v < 38 else STEEL
    if 42 <= v < 47 and 25 <= u < 39:
        col = STEEL_DK if v < 43 else STEEL if u < 28 else STEEL_LO
    if 47 <= v < 50 and 21 <= u < 43:
        col = STEEL_HI if v < 48 else STEEL_LO if v >= 49 else STEEL
    # Glowing work-piece on the face.
    if 34 <= v < 37 and 24 <= u < 38:
        core = 35 <= v and 26 <= u < 36
        col = SPARK_HI if core and v < 36 else SPARK if core else HOT
    # The raised hammer: head across the handle, handle down to the right.
    hx, hy, th = HAMMER
    dx, dy = u - hx, v - hy
    al = dx * math.cos(th) + dy * math.sin(th)
    ac = -dx * math.sin(th) + dy * math.cos(th)
    if abs(al) <= 4.5 and abs(ac) <= 7.5:
        col = GOLD_HI if al < -3 or ac < -6 else GOLD_LO if al > 3 or ac > 6 else GOLD
    elif 4.5 < al <= 27 and abs(ac) <= (1.6 if al <= 21 else 2.2):
        col = GRIP if al > 21 else WOOD if ac < 0.2 else WOOD_LO
    return col


SPARKS = [(18, 30, SPARK_HI), (45, 28, SPARK), (21, 25, SPARK), (41, 22, SPARK_HI),
          (14, 34, HOT), (49, 33, HOT), (33, 27, SPARK)]


def crest(n):
    """The crest at n x n pixels."""
    k = 64 / n
    c = Canvas(n, n, CLEAR)
    ring = max(1, round(2 / k))          # width of the gold edge in pixels
    sub = 1 if n >= 64 else 4            # supersampling for the small sizes
    fig = {}
    for y in range(n):
        for x in range(n):
            votes = {}
            for sy in range(sub):
                for sx in range(sub):
                    u = (x + (sx + 0.5) / sub) * k
                    v = (y + (sy + 0.5) / sub) * k
                    col = figure_at(u, v)
                    if col is not None:
                        votes[col] = votes.get(col, 0) + 1
            if votes and sum(votes.values()) >= max(1, sub * sub // 4):
                fig[(x, y)] = max(votes.items(), key=lambda kv: (kv[1], kv[0]))[0]
    for u, v, col in SPARKS:
        fig[(int(u / k), int(v / k))] = col

    for y in range(n):
        for x in range(n):
            u = (x + 0.5) * k - 32
            v = (y + 0.5) * k - 32
            inset = (DIAMOND - abs(u) - abs(v)) / k   # pixels in from the diamond's edge
            if inset < 0:
                continue
            if inset < ring:
                col = GOLD if inset >= ring * 0.5 or n < 32 else GOLD_HI if v < 0 else GOLD_LO
            elif inset < ring + (1 if n >= 32 else 0):
                col = GOLD_LO
            elif inset < ring + (2 if n >= 32 else 1):
                col = INK
            else:
                t = (v + 32) / 64
                col = mix(FIELD_TOP, FIELD_BOTTOM, dither_level(t, 5, x, y, 0.5) / 5)
                # Forge light around the work-piece.
                r = math.hypot(u - 0.5, (v - 3.5) * 1.3) / 15
                if r < 1:
                    lvl = dither_level((1 - r) ** 1.5, 4, x, y)
                    col = add_rgb(col, (255, 110, 30), 0.14 * lvl)
            c.set(x, y, rgba(col))

    # Outline the figure in ink, then lay it on top.
    for (x, y) in fig:
        for ox, oy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            p = (x + ox, y + oy)
            if p not in fig and 0 <= p[0] < n and 0 <= p[1] < n and c.get(*p)[3]:
                c.set(p[0], p[1], rgba(INK))
    for (x, y), col in fig.items():
        c.set(x, y, rgba(col))
    return c


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def app_icon(size):
    """Small sizes are drawn natively; the large ones enlarge the 64 px art without smoothing."""
    if size <= 64:
        return crest(size).image()
    return crest(64).image(size // 64)
