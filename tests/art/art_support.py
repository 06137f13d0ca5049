"""Helpers shared by the image tests: paths, PNG header reading, pixel access."""

import json
import os
import re
import struct

from PIL import Image

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
IMG = os.path.join(ROOT, "web", "img")
BG_DATA_JS = os.path.join(ROOT, "web", "bganim-data.js")
ICONS = os.path.join(ROOT, "src", "shell", "icons")


def png_header(path):
    """(width, height, bit depth, colour type) straight from the IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(33)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    assert head[12:16] == b"IHDR", path
    w, h, depth, ctype = struct.unpack(">IIBB", head[16:26])
    return w, h, depth, ctype


_cache = {}


def image(name):
    """The named web/img picture as RGBA pixels (cached; read-only use)."""
    if name not in _cache:
        img = Image.open(os.path.join(IMG, name + ".png"))
        img.load()
        _cache[name] = img.convert("RGBA")
    return _cache[name]


def art(name, x, y):
    """Pixel of art pixel (x, y) of a doubled sprite or picture."""
    return image(name).getpixel((2 * x, 2 * y))


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def hex_rgba(text, alpha=255):
    return hex_rgb(text) + (alpha,)


def load_bg_data(path=BG_DATA_JS):
    """Read the BG_DATA constant: a JavaScript object literal of numbers, lists and plain keys."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text)
    m = re.search(r"\bconst\s+BG_DATA\s*=\s*(\{.*\})\s*;\s*$", text, re.S)
    assert m, "bganim-data.js must define the single constant BG_DATA"
    body = re.sub(r"([{,]\s*)([A-Za-z_][A-Za-z0-9_]*)\s*:", r'\1"\2":', m.group(1))
    body = re.sub(r",(\s*[}\]])", r"\1", body)  # trailing commas
    return json.loads(body)
