"""The characters the interface font carries, in code point order."""

CODEPOINTS = tuple(
    list(range(0x20, 0x7F))
    + [0xA0, 0xAB, 0xB7, 0xBB]
    + list(range(0x400, 0x500))
    + [0x2013, 0x2014, 0x2022, 0x2026]
)

assert len(CODEPOINTS) == 359
