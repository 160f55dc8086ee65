#!/usr/bin/python3
"""Times buildsite on a template that names one picture MENTIONS times against the same
template naming it once: mentions.py BUILDSITE [--mentions N] [--rounds R]

Prints both wall times (best of R) and their difference: the picture is copied once either
way, so the difference is the cost of reading the mentions (target: under 0.5 s for 2000)."""

import argparse
import os
import shutil
import sys
import tempfile

from make_site import photo
from timing import timed


def write_site(work):
    """A data folder with one site of one rotation, the site beside it; returns the data
    folder and the rotation folder."""
    data = os.path.join(work, "data")
    rotation = os.path.join(work, "site", "Rotation_1")
    os.makedirs(os.path.join(data, "Styles"))
    os.makedirs(rotation)
    with open(os.path.join(data, "sites.ini"), "w") as f:
        f.write("[Sites]\nSite_1=Bench\n")
    with open(os.path.join(data, "options.ini"), "w") as f:
        f.write("[Options]\nUseRotations=True\n")
    with open(os.path.join(data, "Site_1.ini"), "w") as f:
        f.write("[General]\nName=Bench\nPath=" + os.path.join(work, "site") + "/\n"
                "BaseHTMLName=index.html\nRotationCount=1\n[Rotation_1]\n"
                "Style_File=%/Styles/thumbs.html\nThumb_Width=20\nThumb_Height=20\n")
    return data, rotation


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("buildsite")
    parser.add_argument("--mentions", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bench_mentions_")
    data, rotation = write_site(work)
    for i in range(3):
        photo(os.path.join(rotation, "photo%d.jpg" % i), 40, 30, i)
    with open(os.path.join(data, "Styles", "pic.gif"), "wb") as f:
        f.write(b"GIF89a picture")

    def build(mentions):
        with open(os.path.join(data, "Styles", "thumbs.html"), "w") as f:
            f.write("<html><body>" + '<img src="pic.gif">' * mentions +
                    "***INDEX***\n***CONTENT***</body></html>\n")
        copy = os.path.join(rotation, "pic.gif")
        best = None
        for _ in range(args.rounds):
            if os.path.exists(copy):
                os.remove(copy)
            wall = timed([args.buildsite, data, "Site_1", "--jobs", "2"])[0]
            best = wall if best is None else min(best, wall)
        return best

    one = build(1)
    many = build(args.mentions)
    print(f"1 mention:  {one:7.3f} s")
    print(f"{args.mentions} mentions: {many:7.3f} s  (+{many - one:.3f} s, target < 0.5 s)")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
