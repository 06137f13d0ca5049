#!/usr/bin/python3
"""Renders the font to a PNG for looking at: every glyph on its grid and a few
lines of the interface's own texts at 16 px and 48 px, enlarged without smoothing.

    /usr/bin/python3 tools/art/font/sample.py [font.ttf] [out.png]
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import charset  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
GOLD, GOLD_SHADOW = (0xd7, 0xc7, 0x8d), (0x35, 0x31, 0x23)
GRAY, GRAY_SHADOW = (0x9a, 0xa3, 0xa8), (0x26, 0x28, 0x2a)
WHITE, WHITE_SHADOW = (0xff, 0xff, 0xff), (0x3f, 0x3f, 0x3f)
INK = (0x06, 0x0a, 0x0c)
FIELD = (0x10, 0x18, 0x1d)

LINES = [
    ('Подключение… Войти в аккаунт «Quillmor» — Игровой лаунчер', GOLD, GOLD_SHADOW),
    ('Нажмите на сервер, чтобы играть · Обновить онлайн: 12/100', WHITE, WHITE_SHADOW),
    ('Съешь же ещё этих мягких французских булок, да выпей чаю!', GRAY, GRAY_SHADOW),
    ('ЭХ, ЧУЖАК! ОБЩИЙ СЪЁМ ЦЕН ШЛЯП (ЮФТЬ) — ВДРЫЗГ. Йод, Ёж, Їжак, Ўвага', GRAY, GRAY_SHADOW),
    ('The quick brown fox jumps over the lazy dog? 0123456789 #$%&*+-=@[]{}', WHITE, WHITE_SHADOW),
    ('Запомнить меня  Забыли пароль?  Нет аккаунта? Регистрация  [лаунчер] 2–3', GRAY, GRAY_SHADOW),
]


def text(draw, xy, s, font, colour, shadow, px):
    draw.text((xy[0] + px, xy[1] + px), s, font=font, fill=shadow)
    draw.text(xy, s, font=font, fill=colour)


def main(font_path, out_path):
    small = ImageFont.truetype(font_path, 16)
    big = ImageFont.truetype(font_path, 48)
    cols = 32
    cps = list(charset.CODEPOINTS)
    rows = (len(cps) + cols) // cols
    width = 1200
    height = 24 + rows * 22 + 16 + len(LINES) * 24 + 16 + 56 + 16
    im = Image.new('RGB', (width, height), FIELD)
    d = ImageDraw.Draw(im)
    d.fontmode = '1'
    y = 12
    cells = ['\ufffe'] + [chr(c) for c in cps]   # the first cell shows the missing-glyph box
    for i, ch in enumerate(cells):
        x = 12 + (i % cols) * 36
        yy = y + (i // cols) * 22
        d.rectangle([x - 1, yy - 1, x + 32, yy + 16], fill=INK)
        d.line([x - 1, yy + 14, x + 32, yy + 14], fill=(40, 30, 30))
        d.text((x, yy), ch, font=small, fill=GOLD)
    y += rows * 22 + 16
    for s, colour, shadow in LINES:
        text(d, (12, y), s, small, colour, shadow, 2)
        y += 24
    y += 16
    text(d, (12, y), 'QUILLMOR Лаунчер', big, GOLD, GOLD_SHADOW, 6)
    im = im.resize((width * 2, height * 2), Image.NEAREST)
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    im.save(out_path)


if __name__ == '__main__':
    args = sys.argv[1:]
    main(args[0] if args else os.path.join(ROOT, 'web', 'fonts', 'RuneClient.ttf'),
         args[1] if len(args) > 1 else os.path.join(ROOT, 'tools', 'art', 'out', 'font_sample.png'))
