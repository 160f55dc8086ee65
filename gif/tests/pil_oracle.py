#!/usr/bin/python3
"""Pillow as a reference for the GIF tests.

make DIR      writes interlaced and animated GIFs made by Pillow into DIR
pixels FILE   prints width, height and the FNV-1a hash of the first frame's colour indices
"""
import sys

from PIL import Image, ImageDraw


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def make(folder):
    # An interlaced 8-bit picture (Pillow interlaces frames of 16 rows or more).
    im = Image.new("RGB", (100, 77))
    d = ImageDraw.Draw(im)
    for y in range(77):
        for x in range(0, 100, 4):
            d.rectangle([x, y, x + 3, y], fill=((x * 5) % 256, (y * 3) % 256, (x * y) % 256))
    im.quantize(200).save(f"{folder}/pil_interlaced.gif", interlace=True)
    # A small non-interlaced one with 2 colours.
    Image.new("1", (9, 5), 1).save(f"{folder}/pil_bilevel.gif")
    # An animation: loop, delays, disposal, transparency and a comment.
    frames = []
    for i in range(4):
        f = Image.new("P", (40, 30), 0)
        f.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] * 64)
        ImageDraw.Draw(f).rectangle([i * 5, i * 3, i * 5 + 12, i * 3 + 9], fill=1 + i % 3)
        frames.append(f)
    frames[0].save(f"{folder}/pil_animated.gif", save_all=True, append_images=frames[1:],
                   duration=[10, 20, 30, 40], loop=0, disposal=2, transparency=0,
                   comment=b"made for the tests", optimize=False)


def pixels(path):
    im = Image.open(path)
    if im.mode != "P":
        im = im.convert("P")
    data = im.tobytes()
    print(im.size[0], im.size[1], format(fnv1a(data), "016x"))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "pixels":
        pixels(sys.argv[2])
    else:
        sys.exit("unknown command")
