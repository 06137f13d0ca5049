#!/usr/bin/python3
"""Counts the blocks of a screenshot region that are not one colour.

    blocks.py IMAGE X Y W H BLOCK TOLERANCE [--any-phase]

The region (in image pixels) is cut into BLOCK x BLOCK squares starting at X, Y; a square
whose channels vary by more than TOLERANCE is not uniform. Prints that count, and the number
of squares. With --any-phase the squares may start at any offset below BLOCK in each
direction (text is placed on whole CSS pixels, not on the window's art-pixel grid) and the
best offset counts.
"""
import sys

from PIL import Image


def count(img, x, y, w, h, block, tol):
    bad = total = 0
    px = img.load()
    for by in range(y, y + h - block + 1, block):
        for bx in range(x, x + w - block + 1, block):
            total += 1
            vals = [px[bx + i, by + j] for j in range(block) for i in range(block)]
            spread = max(max(v[c] for v in vals) - min(v[c] for v in vals) for c in range(3))
            if spread > tol:
                bad += 1
    return bad, total


def main():
    path, x, y, w, h, block, tol = sys.argv[1], *map(int, sys.argv[2:8])
    img = Image.open(path).convert('RGB')
    phases = [(0, 0)]
    if '--any-phase' in sys.argv[8:]:
        phases = [(i, j) for j in range(block) for i in range(block)]
    best = min(count(img, x + i, y + j, w - block, h - block, block, tol) for i, j in phases)
    print(best[0], best[1])


if __name__ == '__main__':
    main()
