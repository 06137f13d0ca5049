"""Interface sprites: buttons, panels, rules, scroll and slider parts, icons, small effects.

Sprites are drawn on a grid of art pixels and stored doubled (one art pixel = 2 x 2 image
pixels); the smithy's spark is the exception and is stored one to one.
"""

import math

from pixel import (CLEAR, GOLD, GOLD_LO, WHITE, Canvas, hex_rgb, ring_distances, rgba)

ART = 2  # image pixels per art pixel

GLOW = hex_rgb("#e09a00")
GLOW_ALPHAS = (203, 122, 61, 20)  # rings from the face outwards

# name: (face, highlight, shade), (hover face, hover highlight, hover shade)
BUTTON_COLOURS = {
    "gray": (("#46484a", "#6e7072", "#242628"), ("#5c5e60", "#848688", "#3a3c3e")),
    "green": (("#2a472a", "#4a7c4a", "#182818"), ("#345834", "#5c9b5c", "#1e321e")),
    "brown": (("#8e684d", "#f2e9b9", "#36261e"), ("#a67e4e", "#fcf4ba", "#c38e1b")),
    "red": (("#950001", "#b30000", "#6c0101"), ("#ba0001", "#df0000", "#870101")),
    "info": (("#2e788a", "#4f9aa7", "#154553"), ("#58c0d8", "#86eeff", "#36788c")),
    "console": (("#256436", "#459056", "#11351c"), ("#4ca464", "#78e090", "#306240")),
    "discord": (("#3f48ae", "#565fb7", "#252b73"), ("#707dff", "#909cff", "#4c54b8")),
    "vk": (("#0055b7", "#326cb7", "#00357a"), ("#188fff", "#5eaeff", "#1862c2")),
}

BTN_FAMILIES = ("gray", "green", "brown", "red", "info")
WBTN_FAMILIES = ("gray", "red", "console", "discord", "vk", "info")

# name: outline, fill, highlight, shade, accent
MBTN_COLOURS = {
    "mbtn": ("#060a0c", "#131d23", "#1e2c34", "#0b1115", "#1a5c6c"),
    "mbtn_h": ("#96783c", "#1b2830", "#283a44", "#10181d", "#60d6e2"),
    "mbtn_play": ("#d7c78d", "#967054", "#be9470", "#684c3a", "#ffecaa"),
    "mbtn_play_h": ("#ffecaa", "#ac8262", "#d4aa82", "#785842", "#fffadc"),
}


def square_button(size, face_size, colours, hover):
    """A square face with cut corners, lit from the top left; hover adds the amber glow."""
    face, hi, sh = (hex_rgb(c) for c in colours)
    c = Canvas(size, size, CLEAR)
    m = (size - face_size) // 2
    last = m + face_size - 1
    corners = {(m, m), (last, m), (m, last), (last, last)}
    face_px = set()
    for y in range(m, last + 1):
        for x in range(m, last + 1):
            if (x, y) in corners:
                continue
            if y == m or x == m:
                col = hi
            elif y == last or x == last:
                col = sh
            else:
                col = face
            c.set(x, y, rgba(col))
            face_px.add((x, y))
    if hover:
        for y in range(size):
            for x in range(size):
                if (x, y) in face_px:
                    continue
                # Chebyshev distance to the face (two overlapping rectangles, corners cut).
                d = min(max(abs(x - min(max(x, x0), x1)), abs(y - min(max(y, y0), y1)))
                        for x0, x1, y0, y1 in ((m + 1, last - 1, m, last),
                                               (m, last, m + 1, last - 1)))
                if 1 <= d <= len(GLOW_ALPHAS):
                    c.set(x, y, rgba(GLOW, GLOW_ALPHAS[d - 1]))
    return c


def menu_button(colours):
    """The long octagon of the menu buttons and server rows (64 x 40 art pixels)."""
    outline, fill, hi, sh, accent = (hex_rgb(v) for v in colours)
    w, h, cut = 64, 40, 8
    mask = []
    for y in range(h):
        for x in range(w):
            dx = min(x, w - 1 - x)
            dy = min(y, h - 1 - y)
            mask.append(dx + dy >= cut)
    dist = ring_distances(mask, w, h)
    c = Canvas(w, h, CLEAR)
    for y in range(h):
        for x in range(w):
            d = dist[y * w + x]
            if d == 0:
                continue
            if d == 1:
                col = outline
            elif d == 2:
                up = y > 0 and dist[(y - 1) * w + x] == 1
                down = y < h - 1 and dist[(y + 1) * w + x] == 1
                left = x > 0 and dist[y * w + x - 1] == 1
                col = hi if up else sh if down else hi if left else sh
            else:
                col = fill
            c.set(x, y, rgba(col))
    c.rect(4, 10, 6, 29, rgba(accent))
    for x, y in ((9, 3), (5, 7), (5, h - 1 - 7), (9, h - 1 - 3)):
        c.set(x, y, rgba(accent))
    return c


def cut_frame_mask(size, cut):
    """Square with its corners cut in a staircase of `cut` steps (one art pixel per row),
    the same steps as the window's own outline."""
    mask = []
    for y in range(size):
        for x in range(size):
            dx = min(x, size - 1 - x)
            dy = min(y, size - 1 - y)
            mask.append(dx + dy >= cut - 1)
    return mask


def panel(filled):
    size = 64
    mask = cut_frame_mask(size, 10)
    dist = ring_distances(mask, size, size)
    inner = hex_rgb("#1a262e")
    fill = rgba(hex_rgb("#090e12"), 226)
    c = Canvas(size, size, CLEAR)
    for y in range(size):
        for x in range(size):
            d = dist[y * size + x]
            if d == 1:
                c.set(x, y, rgba(GOLD_LO))
            elif d == 2:
                c.set(x, y, rgba(inner))
            elif d >= 3 and filled:
                c.set(x, y, fill)
    # A gold point in the middle of each corner's inner diagonal.
    for x, y in ((5, 5), (size - 6, 5), (5, size - 6), (size - 6, size - 6)):
        c.set(x, y, rgba(GOLD))
    return c


def line():
    c = Canvas(64, 1, rgba(GOLD))
    return c


def track_v():
    c = Canvas(4, 16, CLEAR)
    c.rect(1, 0, 2, 15, rgba(hex_rgb("#182228")))
    return c


KNOB_NORMAL = ("#36261e", "#967054", "#b88c68", "#d7c78d")
KNOB_HOVER = ("#4c3930", "#c09270", "#e8b488", "#fffab5")


def capsule_mask(w, h):
    """Upright capsule: the ends rounded over three art pixels."""
    prof = (3, 1, 1)  # pixels cut from each side on the first rows of each end
    mask = []
    for y in range(h):
        e = min(y, h - 1 - y)
        cutx = prof[e] if e < len(prof) else 0
        for x in range(w):
            mask.append(cutx <= x < w - cutx)
    return mask


def knob_v(colours):
    outline, fill, hi, grip = (hex_rgb(v) for v in colours)
    w, h = 10, 26
    mask = capsule_mask(w, h)
    dist = ring_distances(mask, w, h)
    shade = tuple(max(0, int(v * 0.8)) for v in fill)
    c = Canvas(w, h, CLEAR)
    for y in range(h):
        for x in range(w):
            d = dist[y * w + x]
            if d == 0:
                continue
            if d == 1:
                col = outline
            elif d == 2 and x > 0 and dist[y * w + x - 1] == 1:
                col = hi
            elif d == 2 and x < w - 1 and dist[y * w + x + 1] == 1:
                col = shade
            else:
                col = fill
            c.set(x, y, rgba(col))
    for gy in (9, 12, 15):
        for x in range(3, 7):
            c.set(x, gy, rgba(grip))
            c.set(x, gy + 1, rgba(shade))
    return c


def knob_h(colours):
    """The slider knob: the scroll knob turned on its side, lit along the bottom."""
    upright = knob_v(colours)
    c = Canvas(upright.h, upright.w, CLEAR)
    for y in range(upright.h):
        for x in range(upright.w):
            # Rotate a quarter turn so the upright's left (lit) side becomes the bottom.
            c.set(y, upright.w - 1 - x, upright.get(x, y))
    return c


ICON_SHAPES = {
    "check": (
        "......#",
        ".....##",
        "#...##.",
        "##.##..",
        ".###...",
        "..#....",
    ),
    "close": (
        "##...##",
        ".##.##.",
        "..###..",
        ".##.##.",
        "##...##",
    ),
    "min": (
        "#######",
        "#######",
    ),
    "gear": (
        "..#.#..",
        ".#####.",
        "##...##",
        ".#...#.",
        "##...##",
        ".#####.",
        "..#.#..",
    ),
    "refresh": (
        ".####.#",
        "#....##",
        "#...###",
        "#......",
        "#.....#",
        ".#####.",
    ),
    "logout": (
        "####...",
        "#...#..",
        "#....#.",
        "#.#####",
        "#....#.",
        "#...#..",
        "####...",
    ),
    "play": (
        "#....",
        "##...",
        "###..",
        "####.",
        "#####",
        "####.",
        "###..",
        "##...",
        "#....",
    ),
    "info": (
        "##",
        "..",
        "##",
        "##",
        "##",
        "##",
        "##",
    ),
    "console": (
        "##.........",
        ".##........",
        "..##.......",
        "...##......",
        "..##.......",
        ".##........",
        "##...######",
    ),
    "discord": (
        "..##....##..",
        ".##########.",
        "############",
        "###..##..###",
        "###..##..###",
        "############",
        "############",
        ".####..####.",
        "..##....##..",
    ),
    "vk": (
        "#.....#.#...#",
        "#.....#.#..#.",
        ".#...#..#.#..",
        ".#...#..##...",
        "..#.#...#.#..",
        "..#.#...#..#.",
        "...#....#...#",
    ),
}

ICON_COLOURS = {
    "check": WHITE, "close": WHITE, "console": WHITE, "gear": WHITE, "info": WHITE,
    "logout": WHITE, "min": WHITE, "refresh": WHITE, "play": GOLD,
    "discord": hex_rgb("#8c9aff"), "vk": hex_rgb("#4696ff"),
}


def icon(shape, colour):
    rows = ICON_SHAPES[shape]
    c = Canvas(len(rows[0]), len(rows), CLEAR)
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "#":
                c.set(x, y, rgba(colour))
    return c


def fire_glow():
    """Soft orange glow for the smithy (stored smooth, one image pixel per pixel)."""
    size = 256
    col = hex_rgb("#ff8c32")
    c = Canvas(size, size, CLEAR)
    centre = (size - 1) / 2
    edge = centre
    for y in range(size):
        for x in range(size):
            # The middle four pixels all hold the peak.
            r = max(0.0, math.hypot(x - centre, y - centre) - 1) / (edge - 1)
            if r <= 1:
                a = 4 + 96 * (1 - r) ** 2
            else:
                a = 4 * max(0.0, 1 - (r - 1) / (math.sqrt(2) - 1))
            c.set(x, y, rgba(col, int(round(a))))
    return c


def spark():
    col = hex_rgb("#fff6d2")
    c = Canvas(9, 9, CLEAR)
    c.set(4, 4, rgba(col, 255))
    for k, a in enumerate((205, 155, 105, 55), start=1):
        for dx, dy in ((k, 0), (-k, 0), (0, k), (0, -k)):
            c.set(4 + dx, 4 + dy, rgba(col, a))
    return c


def vignette():
    """Black, clear in the middle, 70 at the middle of each edge and 215 in the corners."""
    size = 128
    c = Canvas(size, size, CLEAR)
    half = (size - 1) / 2
    for y in range(size):
        v = (y - half) / half
        for x in range(size):
            u = (x - half) / half
            u4, v4 = u ** 4, v ** 4
            a = 70 * (u4 + v4) + 75 * u4 * v4
            c.set(x, y, (0, 0, 0, int(round(a))))
    return c


def all_sprites():
    """name -> (canvas, image pixels per canvas pixel)."""
    out = {}
    for fam in BTN_FAMILIES:
        normal, hover = BUTTON_COLOURS[fam]
        out[f"btn_{fam}"] = (square_button(32, 24, normal, False), ART)
        out[f"btn_{fam}_h"] = (square_button(32, 24, hover, True), ART)
    for fam in WBTN_FAMILIES:
        normal, hover = BUTTON_COLOURS[fam]
        out[f"wbtn_{fam}"] = (square_button(26, 18, normal, False), ART)
        out[f"wbtn_{fam}_h"] = (square_button(26, 18, hover, True), ART)
    for name, colours in MBTN_COLOURS.items():
        out[name] = (menu_button(colours), ART)
    out["panel"] = (panel(True), ART)
    out["frame"] = (panel(False), ART)
    out["line"] = (line(), ART)
    out["track_v"] = (track_v(), ART)
    out["knob_v"] = (knob_v(KNOB_NORMAL), ART)
    out["knob_v_h"] = (knob_v(KNOB_HOVER), ART)
    out["knob"] = (knob_h(KNOB_NORMAL), ART)
    out["knob_h"] = (knob_h(KNOB_HOVER), ART)
    for shape, colour in ICON_COLOURS.items():
        out[f"ico_{shape}"] = (icon(shape, colour), ART)
    out["ico_discord_w"] = (icon("discord", WHITE), ART)
    out["ico_vk_w"] = (icon("vk", WHITE), ART)
    out["fire_glow"] = (fire_glow(), 1)
    out["spark"] = (spark(), 1)
    out["vignette"] = (vignette(), 1)
    return out
