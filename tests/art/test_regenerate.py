"""Regenerating the images, the star data and the application icons from tools/art gives
exactly the committed files, so the pictures and BG_DATA cannot drift apart.

Run from the repository root with Debian's python3:
    /usr/bin/python3 -m unittest -v tests/art/test_regenerate.py
"""

import filecmp
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "art", "make_images.py")


class Regenerate(unittest.TestCase):
    def test_output_is_byte_identical_to_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["/usr/bin/python3", GENERATOR, "--out", out], check=True,
                           stdout=subprocess.DEVNULL)
            made = []
            for folder, _, files in os.walk(out):
                made += [os.path.relpath(os.path.join(folder, f), out) for f in files]
            self.assertEqual(len([m for m in made if m.startswith(os.path.join("web", "img"))]),
                             57)
            self.assertIn(os.path.join("web", "bganim-data.js"), made)
            self.assertEqual(len([m for m in made if "icons" in m]), 7)
            for rel in sorted(made):
                with self.subTest(rel):
                    self.assertTrue(filecmp.cmp(os.path.join(out, rel), os.path.join(ROOT, rel),
                                                shallow=False), f"{rel} differs: regenerate it")


if __name__ == "__main__":
    unittest.main()
