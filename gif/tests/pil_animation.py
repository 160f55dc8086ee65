#!/usr/bin/python3
"""Animated GIFs and the frames Pillow composes from them, for the painter tests.

make DIR   writes NAME.gif and NAME.rgb for each case: the .rgb file holds width, height and
           frame count as 32-bit little-endian numbers, then every composed frame as RGB bytes.
"""
import struct
import subprocess
import sys

from PIL import Image, ImageDraw

W, H = 24, 16
PALETTE = [0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 40, 80, 120]


def frame(i, full):
    f = Image.new("P", (W, H), 5 if full else 6)
    f.putpalette(PALETTE + [0, 0, 0] * (256 - len(PALETTE) // 3))
    d = ImageDraw.Draw(f)
    if full:
        d.rectangle([0, 0, W - 1, H - 1], fill=4)
    d.rectangle([2 + i * 4, 1 + i * 2, 8 + i * 4, 6 + i * 2], fill=1 + i % 4)
    d.rectangle([W - 5 - i, H - 4, W - 2, H - 2], fill=1 + (i + 1) % 4)
    return f


CASES = {
    # name: (disposals, transparent index or None)
    "keep": ([1, 1, 1, 1, 1], None),
    "background": ([1, 2, 2, 1, 2], None),
    "previous": ([1, 3, 1, 3, 3], None),
    "mixed": ([0, 3, 2, 3, 1], None),
    "transparent": ([1, 1, 1, 1, 1], 6),
    "transparent_previous": ([1, 3, 1, 3, 1], 6),
}


def make(folder):
    for name, (disposals, transparency) in CASES.items():
        frames = [frame(i, i == 0) for i in range(len(disposals))]
        path = f"{folder}/{name}.gif"
        frames[0].save(path, save_all=True, append_images=frames[1:],
                       duration=[30, 40, 50, 60, 70], disposal=disposals, background=5,
                       optimize=False)
        if transparency is not None:
            # Pillow keeps a transparent index for the first frame only; gifsicle sets it
            # for every frame.
            data = subprocess.run(["gifsicle", "-t", str(transparency), path],
                                  check=True, capture_output=True).stdout
            with open(path, "wb") as f:
                f.write(data)
        im = Image.open(f"{folder}/{name}.gif")
        out = bytearray()
        for n in range(im.n_frames):
            im.seek(n)
            out += im.convert("RGB").tobytes()
        with open(f"{folder}/{name}.rgb", "wb") as f:
            f.write(struct.pack("<III", im.width, im.height, im.n_frames) + out)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
