"""The three background pictures (560 x 355 picture pixels, stored doubled) and the star
lists of the live background, drawn together so each listed star is exactly the picture's.
"""

import math

from pixel import Canvas, Rand, add_rgb, dither_level, fbm1, hash01, mix, scale_rgb

W, H = 560, 355

CHIMNEY = (474, 172)          # top of the smithy's chimney
MOON = (470, 150, 13)         # centre and radius of the moon (the sun by day)
SHADE = {"k": 0.45, "kDay": 0.28, "a": 150, "b": 410, "soft": 36}

# The band under the interface column is drawn darker so the text stays readable.
BAND_A, BAND_B, BAND_SOFT = 150, 410, 36
BAND_DIM_NIGHT = 0.34
BAND_DIM_DAY = 0.14


class Picture:
    """An RGB picture plus a mask of the pixels that still show open sky."""

    def __init__(self):
        self.c = Canvas(W, H, (0, 0, 0))
        self.sky = [True] * (W * H)

    def get(self, x, y):
        return self.c.get(x, y)

    def put(self, x, y, col):
        """Paint an opaque thing (no longer sky)."""
        if 0 <= x < W and 0 <= y < H:
            self.c.px[y * W + x] = col
            self.sky[y * W + x] = False

    def tint(self, x, y, col):
        """Change the colour without covering the sky (glows, haze)."""
        if 0 <= x < W and 0 <= y < H:
            self.c.px[y * W + x] = col

    def rect(self, x0, y0, x1, y1, col):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, col)


def gradient(stops, t):
    """Colour at t along [(t, colour), ...] with t ascending."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def sky(pic, stops, bands, bottom=H):
    """Flat colour bands with checkered seams, the sky of old game menus."""
    palette = [gradient(stops, k / bands * bottom) for k in range(bands + 1)]
    for y in range(H):
        t = min(1.0, y / bottom)
        for x in range(W):
            pic.c.px[y * W + x] = palette[dither_level(t, bands, x, y, 0.45)]


def glow(pic, cx, cy, radius, col, strength, levels=6, power=1.6, squash=1.0, covered=False):
    """Additive radial glow in a few dithered steps; `covered` also lights non-sky pixels."""
    for y in range(max(0, int(cy - radius * squash) - 1), min(H, int(cy + radius * squash) + 2)):
        for x in range(max(0, int(cx - radius) - 1), min(W, int(cx + radius) + 2)):
            i = y * W + x
            if not covered and not pic.sky[i]:
                continue
            r = math.hypot(x - cx, (y - cy) / squash) / radius
            if r >= 1:
                continue
            lvl = dither_level((1 - r) ** power, levels, x, y, 0.5)
            if lvl:
                pic.c.px[i] = add_rgb(pic.c.px[i], col, strength * lvl / levels)


def ridge(pic, heights, body, rim=None, rim_depth=1, bottom=H, texture=None):
    """A silhouette filled from heights[x] down; the top pixels take the rim colour."""
    for x in range(W):
        top = int(round(heights[x]))
        for y in range(max(0, top), bottom):
            col = body
            if rim is not None and y - top < rim_depth:
                col = rim
            elif texture is not None:
                col = texture(x, y, y - top) or body
            pic.put(x, y, col)


def ridge_heights(base, amp, scale, salt, peaks=()):
    """Skyline of a mountain range: rolling noise, a few named peaks, small jags on top."""
    hs = []
    for x in range(W):
        h = base - amp * (fbm1(x / scale, salt, 4) - 0.5) * 2
        for px, py, pw in peaks:
            d = abs(x - px) / pw
            if d < 1:
                # Uneven flanks: the slope wanders a little as it falls away from the peak.
                wobble = 7 * (fbm1(x / 9, salt + 5, 3) - 0.5) * 2 * min(1.0, d * 3, (1 - d) * 4)
                h = min(h, py + (h - py) * d ** 0.9 + wobble)
        h += 2.5 * (fbm1(x / 3.5, salt + 9, 2) - 0.5) * 2
        hs.append(h)
    return hs


def dim_band(pic, amount):
    """Darken picture columns a..b, easing in over a few stepped columns on each side."""
    for x in range(W):
        if BAND_A <= x <= BAND_B:
            k = 1.0
        elif BAND_A - BAND_SOFT < x < BAND_A:
            k = (x - (BAND_A - BAND_SOFT)) / BAND_SOFT
        elif BAND_B < x < BAND_B + BAND_SOFT:
            k = (BAND_B + BAND_SOFT - x) / BAND_SOFT
        else:
            k = 0.0
        if k <= 0:
            continue
        f = 1 - amount * k
        for y in range(H):
            i = y * W + x
            pic.c.px[i] = scale_rgb(pic.c.px[i], f)


# --- stars ------------------------------------------------------------------------------

def place_stars(pic, count, bright, region, salt, keep_out=()):
    """Choose star places on open sky; return [(kind, x, y, brightness)] in list order."""
    x0, x1, y0, y1 = region
    rnd = Rand(salt)
    taken = set()

    def clear(cx, cy, reach, gap):
        for dy in range(-reach - gap, reach + gap + 1):
            for dx in range(-reach - gap, reach + gap + 1):
                x, y = cx + dx, cy + dy
                if (x, y) in taken:
                    return False
                if abs(dx) <= reach and abs(dy) <= reach:
                    if not (x0 <= x <= x1 and y0 <= y <= y1) or not pic.sky[y * W + x]:
                        return False
        for kx, ky, kr in keep_out:
            if math.hypot(cx - kx, cy - ky) < kr:
                return False
        return True

    bright_spots = []
    while len(bright_spots) < bright:
        cx, cy = rnd.int(x0 + 2, x1 - 2), rnd.int(y0 + 2, y1 - 2)
        if any(math.hypot(cx - bx, cy - by) < 48 for bx, by in bright_spots):
            continue
        if not clear(cx, cy, 2, 3):
            continue
        bright_spots.append((cx, cy))
        for dy in range(-4, 5):
            for dx in range(-4, 5):
                taken.add((cx + dx, cy + dy))
    singles = []
    while len(singles) < count - bright:
        cx = rnd.int(x0, x1)
        # Denser towards the top of the sky, where it is darkest.
        cy = y0 + int((y1 - y0 + 1) * rnd.next() ** 1.35)
        cy = min(cy, y1)
        if not clear(cx, cy, 0, 2):
            continue
        singles.append((cx, cy, rnd.next()))
        taken.add((cx, cy))
    # Interleave the bright ones among the faint ones so the list has no order of its own.
    slots = sorted(range(count), key=lambda i: hash01(i, salt + 1))[:bright]
    out, bi, si = [], 0, 0
    for i in range(count):
        if i in slots:
            out.append(("bright",) + bright_spots[bi])
            bi += 1
        else:
            out.append(("single",) + singles[si])
            si += 1
    return out


def paint_stars(pic, placed, star_col, bright_cols):
    """Draw the stars; return their pixel lists [[x, y], ...] (colours are read afterwards)."""
    centre, arm, tip = bright_cols
    lists = []
    for entry in placed:
        if entry[0] == "bright":
            _, cx, cy = entry
            pix = [(cx, cy, centre)]
            pix += [(cx + dx, cy + dy, arm) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))]
            pix += [(cx + dx, cy + dy, tip) for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2))]
        else:
            _, x, y, b = entry
            sky_col = pic.get(x, y)
            k = 0.18 + 0.75 * b ** 1.8
            pix = [(x, y, mix(sky_col, star_col, k))]
        for x, y, col in pix:
            pic.c.px[y * W + x] = col
        lists.append([(x, y) for x, y, _ in pix])
    return lists


def star_data(final, base, lists):
    """[x, y, r, g, b, r2, g2, b2] per pixel: the picture's colour and the sky under it."""
    out = []
    for star in lists:
        out.append([[x, y, *final.get(x, y), *base.get(x, y)] for x, y in star])
    return out


def finish_with_stars(pic, placed, star_col, bright_cols, dim):
    """Paint stars, dim the centre band, and return the star data read from the result."""
    base = Picture()
    base.c = pic.c.copy()
    lists = paint_stars(pic, placed, star_col, bright_cols)
    dim_band(pic, dim)
    dim_band(base, dim)
    return star_data(pic.c, base.c, lists)


# --- the sign-in picture: night falling over hills ------------------------------------

def pine(pic, x, base, height, col, salt):
    """A pine silhouette in stepped tiers, tip at base - height."""
    tip = base - height
    tiers = max(2, height // 7)
    tier_h = height / tiers
    for y in range(tip, base + 1):
        d = y - tip
        tier = min(tiers - 1, int(d / tier_h))
        into = d - tier * tier_h
        half = int(0.5 + tier * 0.9 + into * 0.55)
        if d < 2:
            half = 0
        jag = 1 if hash01(x * 31 + y, salt) < 0.25 else 0
        for dx in range(-half - jag, half + 1):
            pic.put(x + dx, y, col)
    # The trunk shows under the lowest tier only on tall trees.
    for y in range(base, base + 3):
        pic.put(x, y, col)


def window(pic, x, y, w, h, lit, frame):
    for yy in range(y - 1, y + h + 1):
        for xx in range(x - 1, x + w + 1):
            pic.put(xx, yy, frame)
    for yy in range(y, y + h):
        for xx in range(x, x + w):
            pic.put(xx, yy, lit if yy > y else add_rgb(lit, (40, 40, 30), 1))


def draw_login():
    pic = Picture()
    sky(pic, [
        (0, (14, 5, 24)), (50, (18, 6, 28)), (95, (26, 8, 36)), (130, (48, 14, 54)),
        (160, (92, 28, 66)), (185, (150, 54, 70)), (205, (206, 96, 66)),
        (222, (240, 146, 74)), (236, (252, 190, 104)),
    ], 26, bottom=236)

    # Long thin dusk clouds, lit pink from below.
    for n, (cx, cy, half, thick) in enumerate(((96, 150, 70, 3), (262, 166, 96, 4),
                                               (380, 140, 50, 2), (522, 156, 62, 3),
                                               (176, 188, 80, 3), (420, 184, 64, 2))):
        parts = [(cx, half, thick), (cx - half * 0.35, half * 0.45, thick + 1.5),
                 (cx + half * 0.3, half * 0.5, thick + 1)]
        for y in range(cy - thick * 2 - 2, cy + 1):
            for x in range(int(cx - half) - 1, int(cx + half) + 2):
                inside = any(((x - px) / ph) ** 2 + ((y - cy) / pt) ** 2 <= 1
                             for px, ph, pt in parts)
                if not inside:
                    continue
                below = not any(((x - px) / ph) ** 2 + ((y + 1 - cy) / pt) ** 2 <= 1
                                for px, ph, pt in parts) or y == cy
                col = pic.get(x % W, y)
                if below:
                    pic.tint(x % W, y, mix(col, (255, 170, 128), 0.42))
                else:
                    pic.tint(x % W, y, mix(col, (150, 60, 96), 0.30))

    # The smithy's halo behind everything in front of the sky.
    glow(pic, 468, 214, 104, (255, 120, 40), 0.55, levels=7, power=1.4, squash=0.8)

    far = ridge_heights(204, 30, 70, 11, peaks=((232, 170, 60), (330, 178, 55), (110, 182, 50)))
    ridge(pic, far, (78, 34, 74), rim=(150, 74, 92))
    glow(pic, 468, 222, 90, (255, 110, 40), 0.35, levels=5, power=1.5, covered=True)

    mid = ridge_heights(236, 18, 45, 23, peaks=((190, 212, 40), (372, 218, 45)))
    ridge(pic, mid, (44, 20, 50), rim=(96, 44, 70))

    hill = []
    for x in range(W):
        h = 260 - 12 * (fbm1(x / 38, 31, 3) - 0.5) * 2
        d = (x - 474) / 88
        h = min(h, 236 + 36 * d * d) if abs(d) < 1.4 else h
        hill.append(h)

    def hill_tex(x, y, depth):
        # Warm light from the smithy on the slope near it.
        r = math.hypot(x - 458, (y - 236) * 1.6)
        if r < 70 and depth < 14:
            k = (1 - r / 70) * (1 - depth / 14)
            return (36 + int(60 * k), 18 + int(22 * k), 38) if k > 0.25 else None
        return None

    ridge(pic, hill, (36, 18, 40), rim=(96, 46, 60), texture=hill_tex)

    draw_path(pic)
    draw_smithy(pic)
    draw_tower(pic)

    # Evening mist settling in the valley in front of the hills.
    for y in range(276, 306):
        k = 1 - abs(y - 292) / 15
        for x in range(W):
            lvl = dither_level(k * (0.6 + 0.4 * fbm1(x / 30, 88, 2)), 4, x, y)
            if lvl:
                pic.tint(x, y, mix(pic.get(x, y), (120, 64, 104), 0.07 * lvl))

    # Pine forest along the bottom: a violet back row and a black front row.
    rnd = Rand(77)
    x = -6
    while x < W + 6:
        h = rnd.int(26, 46)
        base = 322 + rnd.int(-4, 4)
        if not (410 < x < 540):  # keep the smithy clear
            pine(pic, x, base, h, (20, 10, 26), 78)
        x += rnd.int(7, 13)
    for y in range(318, H):
        for xx in range(W):
            if not (414 < xx < 536):
                pic.put(xx, y, (20, 10, 26))
    x = -4
    while x < W + 6:
        h = rnd.int(22, 40)
        if 420 < x < 530:
            h = rnd.int(10, 18)
        pine(pic, x, 350, h, (7, 5, 11), 79)
        x += rnd.int(6, 11)
    for y in range(343, H):
        for xx in range(W):
            pic.put(xx, y, (7, 5, 11))
    return pic


def draw_path(pic):
    """A dirt path winding down from the smithy's door, lit near the door."""
    for y in range(238, 318):
        t = (y - 238) / 80
        cx = 454 - 34 * t + 9 * math.sin(t * 5.2)
        half = 1.5 + 3.5 * t
        for x in range(int(cx - half), int(cx + half) + 1):
            near = max(0.0, 1 - t * 3.2)
            col = mix((54, 28, 42), (170, 92, 58), near * 0.85)
            if x == int(cx - half):
                col = mix(col, (24, 12, 28), 0.5)
            pic.put(x, y, col)


def draw_smithy(pic):
    wall, wall_lo, beam = (46, 26, 30), (32, 18, 24), (22, 12, 18)
    roof, roof_hi = (30, 18, 26), (96, 50, 48)
    stone, stone_hi = (44, 34, 40), (88, 62, 60)
    lit, lit_hi = (255, 150, 60), (255, 214, 130)
    x0, x1, top, base = 438, 512, 204, 238
    # Chimney first so the roof meets it; its top row is at the anchor.
    cx, cy = CHIMNEY
    for y in range(cy, 200):
        for x in range(cx - 2, cx + 3):
            pic.put(x, y, stone_hi if x == cx + 2 or (y - cy) % 5 == 0 else stone)
    for x in range(cx - 3, cx + 4):
        pic.put(x, cy, stone_hi)
        pic.put(x, cy + 1, stone)
    # Walls with timber framing.
    for y in range(top, base + 1):
        for x in range(x0, x1 + 1):
            col = wall if x < x1 - 16 else wall_lo
            if (x - x0) % 18 == 0 or y == top:
                col = beam
            pic.put(x, y, col)
    for x in range(x0, x1 + 1):  # a diagonal brace in each bay
        bay = (x - x0) % 18
        pic.put(x, top + 2 + bay * (base - top - 4) // 18, beam)
    # Roof: a long slope with its ridge left of the chimney.
    peak_x, peak_y = 462, 180
    for y in range(peak_y, top + 1):
        span = (y - peak_y) * 2.3
        for x in range(int(peak_x - span) - 2, int(peak_x + span * 1.25) + 2):
            if x0 - 8 <= x <= x1 + 8:
                edge = y == top or x <= int(peak_x - span) - 1
                pic.put(x, y, roof_hi if (y - peak_y) % 4 == 0 and not edge else roof)
    for y in range(peak_y, top + 1):  # lit rim on the left slope
        pic.put(int(peak_x - (y - peak_y) * 2.3) - 2, y, roof_hi)
    # Glowing arched door, light spilling on the ground.
    dx0, dx1, dtop = 448, 460, 216
    for y in range(dtop - 2, base + 1):
        for x in range(dx0 - 1, dx1 + 2):
            pic.put(x, y, beam)
    for y in range(dtop, base + 1):
        for x in range(dx0, dx1 + 1):
            rx = (x - (dx0 + dx1) / 2) / ((dx1 - dx0) / 2 + 0.5)
            if y < dtop + 5 and rx * rx + ((dtop + 5 - y) / 6) ** 2 > 1:
                continue
            k = (y - dtop) / (base - dtop)
            pic.put(x, y, mix(lit_hi, lit, k))
    # Anvil silhouette in the doorway.
    pic.rect(451, 231, 457, 232, beam)
    pic.rect(453, 233, 455, 236, beam)
    for wx in (470, 490):
        window(pic, wx, 214, 7, 7, lit, beam)
        for y in range(214, 221):
            pic.put(wx + 3, y, beam)
        for x in range(wx, wx + 7):
            pic.put(x, 217, beam)
    for y in range(base + 1, base + 10):
        for x in range(440, 470):
            r = math.hypot(x - 454, (y - base) * 2.2)
            if r < 16:
                lvl = dither_level(1 - r / 16, 3, x, y)
                if lvl:
                    pic.tint(x, y, add_rgb(pic.get(x, y), (255, 120, 40), 0.22 * lvl))
    for x, y in ((454, 222), (477, 217), (497, 217)):
        glow(pic, x, y, 14, (255, 140, 50), 0.30, levels=3, covered=True)


def draw_tower(pic):
    stone, stone_lo, stone_hi = (30, 18, 36), (20, 12, 26), (70, 36, 62)
    x0, x1, top, base = 34, 66, 108, 300
    lit = (255, 196, 96)
    for y in range(top, base):
        taper = (y - top) // 40
        for x in range(x0 - taper, x1 + taper + 1):
            col = stone
            if x >= x1 + taper - 2:
                col = stone_hi  # lit edge towards the dusk
            elif x <= x0 - taper + 2:
                col = stone_lo
            elif (y // 6 + (x // 8)) % 7 == 0 and y % 6 == 0:
                col = stone_lo  # a few courses of masonry
            pic.put(x, y, col)
    # A pennant on a pole above the battlements, blowing to the right.
    for y in range(top - 30, top - 13):
        pic.put(50, y, stone_hi)
    for y, (x0p, x1p) in enumerate(((51, 58), (51, 60), (51, 57), (51, 54))):
        for x in range(x0p, x1p + 1):
            pic.put(x, top - 29 + y, (120, 36, 40) if y < 2 else (84, 24, 32))
    # Battlements and a jutting top storey.
    for y in range(top - 8, top + 1):
        for x in range(x0 - 4, x1 + 5):
            pic.put(x, y, stone_hi if x >= x1 + 2 else stone)
    for y in range(top - 14, top - 8):
        for x in range(x0 - 4, x1 + 5):
            if ((x - (x0 - 4)) // 5) % 2 == 0:
                pic.put(x, y, stone_hi if x >= x1 + 2 else stone)
    for y in range(top + 1, top + 4):
        for x in range(x0 - 2, x1 + 3):
            pic.put(x, y, stone_lo)
    for wx, wy in ((48, 128), (44, 180), (54, 180), (49, 236)):
        window(pic, wx, wy, 3, 6, lit, stone_lo)
        glow(pic, wx + 1.5, wy + 3, 10, (255, 170, 70), 0.22, levels=2, covered=True)
    # Torch on a bracket at the right side, with its own warm light.
    tx, ty = 72, 200
    pic.rect(tx - 4, ty + 6, tx, ty + 6, stone_lo)
    pic.rect(tx, ty + 2, tx, ty + 8, (60, 36, 24))
    flame = [(0, 0, (255, 236, 170)), (0, -1, (255, 210, 110)), (-1, 0, (255, 160, 60)),
             (1, 0, (255, 160, 60)), (0, -2, (255, 160, 60)), (0, 1, (255, 120, 40)),
             (1, -1, (230, 90, 30)), (-1, -2, (230, 90, 30))]
    for dx, dy, col in flame:
        pic.put(tx + dx, ty + dy, col)
    glow(pic, tx, ty - 1, 30, (255, 130, 40), 0.36, levels=5, covered=True)


# --- the menu pictures: floating islands by night and by day ---------------------------

NIGHT = {
    "sky": [(0, (3, 9, 18)), (70, (6, 15, 27)), (140, (9, 28, 40)), (210, (16, 46, 56)),
            (270, (28, 74, 76))],
    "far": (14, 34, 42), "far_rim": (30, 60, 66),
    "near": (7, 15, 20), "near_rim": (18, 36, 42),
    "grass": (28, 68, 54), "grass_hi": (58, 116, 84), "grass_lo": (18, 44, 38),
    "rock": (30, 34, 46), "rock_hi": (52, 58, 74), "rock_lo": (17, 19, 28),
    "stone": (46, 52, 66), "stone_hi": (78, 88, 104), "stone_lo": (26, 30, 40),
    "roof": (44, 32, 60), "roof_hi": (76, 56, 96),
    "window": (120, 230, 240), "window_glow": (60, 200, 230),
    "water": (110, 170, 200), "water_hi": (190, 230, 245),
    "star": (226, 236, 250),
    "leaf": (20, 52, 44), "leaf_hi": (44, 94, 74), "leaf_lo": (10, 30, 28), "trunk": (30, 22, 26),
}

DAY = {
    "sky": [(0, (58, 124, 206)), (90, (88, 156, 226)), (180, (132, 190, 236)),
            (260, (182, 218, 242))],
    "far": (132, 164, 196), "far_rim": (176, 204, 226),
    "near": (96, 126, 160), "near_rim": (140, 170, 200),
    "grass": (88, 164, 78), "grass_hi": (150, 210, 110), "grass_lo": (56, 118, 62),
    "rock": (128, 112, 104), "rock_hi": (168, 150, 132), "rock_lo": (86, 74, 76),
    "stone": (170, 166, 160), "stone_hi": (214, 210, 200), "stone_lo": (118, 114, 116),
    "roof": (120, 70, 70), "roof_hi": (170, 100, 88),
    "window": (70, 110, 140), "window_glow": None,
    "water": (170, 214, 240), "water_hi": (236, 248, 255),
    "leaf": (56, 132, 64), "leaf_hi": (110, 186, 88), "leaf_lo": (34, 90, 52), "trunk": (96, 64, 48),
}

# (x, ground y, height, kind) of the trees on the islands
TREES = [(28, 213, 15, "round"), (44, 213, 11, "pine"), (100, 213, 19, "round"),
         (118, 213, 13, "pine"), (131, 214, 10, "round"), (486, 211, 12, "round"),
         (523, 211, 16, "pine"), (164, 151, 8, "round")]

# (centre x, top y, half width, depth, waterfall column or None)
ISLANDS = [
    (78, 214, 66, 74, None),
    (505, 212, 36, 40, 537),
    (424, 96, 16, 18, None),
    (170, 152, 18, 20, 184),
    (318, 258, 28, 28, 342),
]


def island(pic, pal, cx, top, half, depth, salt):
    """A floating island: grassy top, rocky underside hanging to a point."""
    for x in range(cx - half, cx + half + 1):
        u = (x - cx) / half
        edge_bump = int(2 * fbm1(x / 6, salt, 2))
        t = top + (1 if abs(u) > 0.85 else 0) - edge_bump
        under = top + int(depth * (1 - abs(u) ** 1.6) * (0.75 + 0.5 * fbm1(x / 5, salt + 1, 3)))
        under = max(under, t + 4)
        for y in range(t, under + 1):
            d = y - t
            if d == 0:
                col = pal["grass_hi"]
            elif d < 3:
                col = pal["grass"]
            elif d == 3:
                col = pal["grass_lo"] if hash01(x, salt + 2) < 0.6 else pal["rock"]
            else:
                shade = u + (d / max(1, under - t)) * 0.8
                col = pal["rock_hi"] if shade < -0.5 else pal["rock_lo"] if shade > 0.55 else pal["rock"]
                if hash01(x * 389 + y, salt + 5) < 0.06:
                    col = pal["rock_lo"] if col != pal["rock_lo"] else pal["rock"]
            pic.put(x, y, col)
        # Hanging roots on some columns.
        if hash01(x, salt + 3) < 0.12:
            for y in range(under + 1, under + 2 + int(5 * hash01(x, salt + 4))):
                pic.put(x, y, pal["rock_lo"])


def waterfall(pic, pal, x, top, bottom, salt):
    for y in range(top, bottom):
        k = (y - top) / max(1, bottom - top)
        for dx in (0, 1):
            if k > 0.6 and hash01(y * 2 + dx, salt) < (k - 0.6) * 2.2:
                continue  # the stream thins into spray
            col = pal["water_hi"] if (y + dx * 3) % 7 < 2 else pal["water"]
            pic.put(x + dx, y, col)


def island_tower(pic, pal, day):
    x0, x1, base, top = 60, 80, 214, 142
    for y in range(top, base):
        for x in range(x0, x1 + 1):
            col = pal["stone"]
            if x <= x0 + 1:
                col = pal["stone_hi"]
            elif x >= x1 - 2:
                col = pal["stone_lo"]
            elif y % 6 == 0 and (x + (y // 6) * 4) % 9 < 6:
                col = pal["stone_lo"]
            pic.put(x, y, col)
    # A conical roof with a small spire.
    for y in range(top - 22, top + 1):
        half = int((y - (top - 22)) * 0.6) + (2 if y == top else 0)
        for x in range(70 - half, 70 + half + 1):
            col = pal["roof_hi"] if x < 70 - half // 3 else pal["roof"]
            pic.put(x, y, col)
    for y in range(top - 28, top - 22):
        pic.put(70, y, pal["stone_hi"])
    # Door and the one lit window.
    pic.rect(66, 204, 72, 213, pal["rock_lo"])
    pic.rect(67, 203, 71, 203, pal["rock_lo"])
    pic.rect(67, 162, 71, 170, pal["stone_lo"])
    pic.rect(68, 163, 70, 169, pal["window"])
    if not day:
        glow(pic, 69, 166, 15, pal["window_glow"], 0.38, levels=3, covered=True)


def draw_menu(day):
    pal = DAY if day else NIGHT
    pic = Picture()
    sky(pic, pal["sky"], 24, bottom=270)
    mx, my, mr = MOON
    if day:
        glow(pic, mx, my, 42, (255, 244, 200), 0.42, levels=4, power=2.0)
        draw_day_clouds(pic)
        for y in range(my - mr - 1, my + mr + 2):
            for x in range(mx - mr - 1, mx + mr + 2):
                r = math.hypot(x - mx, y - my)
                if r <= mr + 0.5:
                    pic.put(x, y, (255, 252, 226) if r < mr - 2.5 else (255, 236, 160))
    else:
        glow(pic, mx, my, 46, (70, 110, 120), 0.35, levels=5, power=1.6)
        draw_moon(pic)
    far = ridge_heights(282, 26, 60, 41, peaks=((250, 236, 60), (420, 246, 50), (120, 250, 45)))
    ridge(pic, far, pal["far"], rim=pal["far_rim"])
    near = ridge_heights(318, 18, 40, 43, peaks=((330, 292, 60), (40, 300, 50), (520, 296, 40)))
    ridge(pic, near, pal["near"], rim=pal["near_rim"])
    for n, (cx, top, half, depth, fall) in enumerate(ISLANDS):
        if fall is not None:
            waterfall(pic, pal, fall, top + 1, min(H, top + 26 + depth * 3), 600 + n)
        island(pic, pal, cx, top, half, depth, 500 + 10 * n)
        if fall is not None:
            pic.put(fall, top, pal["water_hi"])
            pic.put(fall + 1, top, pal["water"])
    island_tower(pic, pal, day)
    for n, (x, ground, height, kind) in enumerate(TREES):
        tree(pic, pal, x, ground, height, kind, 700 + n)
    # Haze over the mountain foot.
    for y in range(300, H):
        for x in range(W):
            k = (y - 300) / (H - 300)
            if dither_level(k, 4, x, y) >= 2:
                pic.tint(x, y, scale_rgb(pic.get(x, y), 0.8 if not day else 0.94))
    return pic


def tree(pic, pal, x, ground, height, kind, salt):
    """A small tree lit from the right (the moon's side, and the sun's by day)."""
    leaf, hi, lo = pal["leaf"], pal["leaf_hi"], pal["leaf_lo"]
    if kind == "pine":
        tip = ground - height
        for y in range(tip, ground - 1):
            d = y - tip
            half = (d % 5) // 2 + d // 4
            for dx in range(-half, half + 1):
                col = hi if dx == half and d % 5 > 0 else lo if dx < -half // 2 else leaf
                pic.put(x + dx, y, col)
        pic.put(x, ground - 1, pal["trunk"])
        return
    trunk_h = max(3, height // 3)
    for y in range(ground - trunk_h, ground):
        pic.put(x, y, pal["trunk"])
        pic.put(x + 1, y, pal["trunk"])
    r = (height - trunk_h) / 2 + 1
    cx, cy = x + 0.5, ground - trunk_h - r + 2
    for y in range(int(cy - r) - 1, int(cy + r) + 2):
        for xx in range(int(cx - r) - 1, int(cx + r) + 2):
            lump = 0.8 * hash01(xx * 13 + y, salt)
            d = math.hypot(xx - cx, (y - cy) * 1.1)
            if d > r + lump - 0.4:
                continue
            light = (xx - cx) * 0.7 - (y - cy)
            col = hi if light > r * 0.55 else lo if light < -r * 0.45 else leaf
            pic.put(xx, y, col)


def draw_moon(pic):
    """A crescent lit from the right; the dark side faintly shows in earthshine."""
    mx, my, mr = MOON
    lit, lit_lo, edge, earth = (236, 240, 216), (186, 196, 184), (255, 255, 240), (24, 42, 54)
    for y in range(my - mr - 1, my + mr + 2):
        for x in range(mx - mr - 1, mx + mr + 2):
            r = math.hypot(x - mx, y - my)
            if r > mr + 0.5:
                continue
            inner = math.hypot(x - (mx - 7), y - (my - 3))
            if inner > mr - 1:
                col = edge if r > mr - 1.2 else lit
                if (x - mx) * 3 + (y - my) * 2 < -6 and r < mr - 2:
                    col = lit_lo
                if (x, y) in ((mx + 6, my + 4), (mx + 8, my - 2), (mx + 7, my + 5)):
                    col = lit_lo  # craters
            else:
                col = earth
            pic.put(x, y, col)


def draw_day_clouds(pic):
    white, pale = (250, 252, 255), (214, 228, 240)
    for cx, cy, size in ((110, 60, 16), (250, 92, 12), (370, 40, 18), (540, 104, 11),
                         (30, 128, 10)):
        blobs = [(cx, cy, size * 0.6), (cx - size * 0.7, cy + 2, size * 0.45),
                 (cx + size * 0.8, cy + 1, size * 0.5)]
        for y in range(int(cy - size), int(cy + size * 0.5) + 1):
            for x in range(int(cx - size * 1.6), int(cx + size * 1.6) + 1):
                if y > cy + size * 0.35:
                    continue
                inside = any(math.hypot(x - bx, (y - by) * 1.3) <= br for bx, by, br in blobs)
                if inside:
                    col = pale if y > cy + size * 0.1 else white
                    pic.put(x % W, y, col)


# --- putting it together --------------------------------------------------------------

LOGIN_REGION = (7, 559, 3, 119)
MENU_REGION = (1, 558, 0, 199)

LOGIN_BRIGHT = ((255, 244, 226), (150, 128, 160), (80, 64, 96))
MENU_BRIGHT = ((240, 248, 255), (130, 146, 166), (70, 86, 106))


def build():
    """Draw the three pictures; return (pictures by name, BG_DATA)."""
    login = draw_login()
    placed = place_stars(login, 128, 8, LOGIN_REGION, 1201)
    login_stars = finish_with_stars(login, placed, (236, 224, 246), LOGIN_BRIGHT,
                                    BAND_DIM_NIGHT)

    menu = draw_menu(False)
    mx, my, mr = MOON
    placed = place_stars(menu, 220, 8, MENU_REGION, 2203,
                         keep_out=((mx, my, mr + 12),))
    menu_stars = finish_with_stars(menu, placed, NIGHT["star"], MENU_BRIGHT, BAND_DIM_NIGHT)

    day = draw_menu(True)
    dim_band(day, BAND_DIM_DAY)

    data = {
        "login": {"stars": login_stars, "chimney": {"x": CHIMNEY[0], "y": CHIMNEY[1]}},
        "menu": {"stars": menu_stars, "moon": {"x": MOON[0], "y": MOON[1], "r": MOON[2]}},
        "shade": dict(SHADE),
    }
    pictures = {"bg_login": login.c, "bg_menu": menu.c, "bg_menu_day": day.c}
    return pictures, data


