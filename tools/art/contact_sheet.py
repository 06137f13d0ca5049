#!/usr/bin/python3
"""Lay every interface image out at its own size on a neutral background, with a line of
sample text in the pixel font, to judge the art at a glance.

    /usr/bin/python3 tools/art/contact_sheet.py [--out tools/art/out/contact_sheet.png]

Reads web/img/*.png and, when present, web/fonts/RuneClient.ttf.
"""

import argparse
import os

from PIL import Image, ImageDraw, ImageFont

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BACKGROUND = (60, 63, 65)
LABEL = (200, 200, 200)
SAMPLE = ("Войти в аккаунт · Игровой лаунчер «QUILLMOR» — Подключение… "
          "Обновить онлайн? 0123456789 ABCabc xyz ЖЩЮЯ ёЁ ! % ( ) , . : ; – / -")
MARGIN, GAP, WIDTH = 24, 20, 2300


def load_font(size):
    path = os.path.join(REPO, "web", "fonts", "RuneClient.ttf")
    if os.path.exists(path):
        return ImageFont.truetype(path, size), True
    return ImageFont.load_default(), False


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(REPO, "tools", "art", "out", "contact_sheet.png"))
    args = ap.parse_args(argv)

    img_dir = os.path.join(REPO, "web", "img")
    names = sorted(n[:-4] for n in os.listdir(img_dir) if n.endswith(".png"))
    images = {n: Image.open(os.path.join(img_dir, n + ".png")).convert("RGBA") for n in names}
    big = [n for n in names if images[n].width >= 500]
    small = [n for n in names if n not in big]

    label_font, have_font = load_font(16)
    sample_font, _ = load_font(32)

    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    # Flow layout: the full-window pictures first, then the rest by name (twins side by side).
    placed, x, y, row_h = [], MARGIN, MARGIN, 0
    for n in big + small:
        w, h = images[n].size
        cell = max(w, int(measure.textlength(n, font=label_font))) + GAP
        if x + cell > WIDTH - MARGIN and x > MARGIN:
            x, y, row_h = MARGIN, y + row_h + GAP + 22, 0
        placed.append((n, x, y))
        x += cell
        row_h = max(row_h, h)
    text_y = y + row_h + GAP + 40
    sheet = Image.new("RGBA", (WIDTH, text_y + 3 * 48 + MARGIN), BACKGROUND + (255,))
    draw = ImageDraw.Draw(sheet)
    for n, x, y in placed:
        sheet.alpha_composite(images[n], (x, y))
        draw.text((x, y + images[n].height + 4), n, fill=LABEL, font=label_font)
    half = len(SAMPLE) // 2
    cut = SAMPLE.rfind(" ", 0, half)
    draw.text((MARGIN, text_y), SAMPLE[:cut], fill=(0xD7, 0xC7, 0x8D), font=sample_font)
    draw.text((MARGIN, text_y + 48), SAMPLE[cut + 1:], fill=(255, 255, 255), font=sample_font)
    if not have_font:
        draw.text((MARGIN, text_y + 96), "(web/fonts/RuneClient.ttf not found: fallback font)",
                  fill=LABEL, font=label_font)
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    sheet.convert("RGB").save(args.out)
    print(args.out)


if __name__ == "__main__":
    main()
