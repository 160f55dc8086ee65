#!/usr/bin/python3
"""Makes a fresh Galvora data folder with one site of COUNT photo-like JPEGs of WIDTH x HEIGHT
pixels, for timing buildsite: make_site.py DATADIR [COUNT [WIDTH HEIGHT]]. The site's folder is
DATADIR-site, beside the data folder: no site may be inside it."""

import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def photo(path, width, height, seed, progressive=False):
    # Smooth gradients, shapes and fine noise: compresses and decodes like a photograph.
    rnd = random.Random(seed)
    small = Image.new("RGB", (64, 40))
    draw = ImageDraw.Draw(small)
    for _ in range(40):
        x, y = rnd.randrange(64), rnd.randrange(40)
        r = rnd.randrange(4, 20)
        colour = tuple(rnd.randrange(256) for _ in range(3))
        draw.ellipse([x - r, y - r, x + r, y + r], fill=colour)
    image = small.resize((width, height), Image.BICUBIC).filter(ImageFilter.GaussianBlur(3))
    noise = Image.effect_noise((width, height), 18).convert("RGB")
    image = Image.blend(image, noise, 0.12)
    image.save(path, "JPEG", quality=90, progressive=progressive)


def rotation_folder(data):
    """The folder of the site's rotation, in the site folder beside the data folder."""
    return os.path.join(os.path.abspath(data).rstrip("/") + "-site", "Rotation_1")


def write_site(data):
    """The data folder's site files; returns the rotation folder the photos go into."""
    rotation = rotation_folder(data)
    styles = os.path.join(data, "Styles")
    os.makedirs(rotation, exist_ok=True)
    os.makedirs(styles, exist_ok=True)
    with open(os.path.join(data, "sites.ini"), "w") as f:
        f.write("[Sites]\nSite_1=Bench\n")
    with open(os.path.join(data, "options.ini"), "w") as f:
        f.write("[Options]\nUseRotations=True\nUseThumbsDirectory=True\n")
    with open(os.path.join(data, "Site_1.ini"), "w") as f:
        f.write("[General]\nName=Bench\nPath=" + os.path.dirname(rotation) + "/\n"
                "BaseHTMLName=index.html\n"
                "RotationCount=1\n[Rotation_1]\nStyle_File=%/Styles/thumbs.html\n"
                "Thumb_Width=150\nThumb_Height=150\nThumb_JPEG_Quality=75\n"
                "Horizontal_Thumb_Count=5\nVertical_Thumb_Count=4\n")
    with open(os.path.join(styles, "thumbs.html"), "w") as f:
        f.write("<!DOCTYPE html>\n<html><head><title>Bench</title></head>\n<body>\n"
                "***INDEX***\n***CONTENT***\n</body></html>\n")
    return rotation


def main():
    data = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    height = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    rotation = write_site(data)
    for i in range(count):
        photo(os.path.join(rotation, "photo%03d.jpg" % i), width, height, i)


if __name__ == "__main__":
    main()
