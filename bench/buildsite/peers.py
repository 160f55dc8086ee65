#!/usr/bin/python3
"""Times a whole build (buildsite --jobs J) against the per-file peers run J at a time under
`xargs -P J`: vipsthumbnail and GraphicsMagick, one process per photo, each making the same
150 x 150 thumbnails at quality 75 (progressive). Photo sets of each COUNT are timed in one
run, the tools alternating round by round; medians are printed, with our wall time as a ratio
to each peer's.

peers.py BUILDSITE [--counts 55,550] [--jobs 8] [--rounds 5] [--work DIR]

The photos are photo-like JPEGs of 6 to 24 megapixels, every third one progressive (a third of
the pixels); 55 distinct pictures, repeated under other names for larger sets. They are made
once into the work folder (default /tmp/galvora-bench-peers) and kept. Build buildsite with
CMAKE_BUILD_TYPE=Release and no sanitizers. Needs python3-pil, libvips-tools and
graphicsmagick."""

import argparse
import glob
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys

from make_site import photo, write_site
from timing import timed

DISTINCT = 55
SIZES = [(4000, 3000), (6000, 4000), (3000, 2000), (4608, 3456), (5472, 3648)]


def make_one(args):
    folder, i = args
    width, height = SIZES[i % len(SIZES)]
    name = os.path.join(folder, "photo%03d.jpg" % i)
    if not os.path.exists(name):
        photo(name + ".tmp", width, height, i, progressive=(i % 3 == 2))
        os.rename(name + ".tmp", name)
    return name


def distinct_photos(work):
    folder = os.path.join(work, "photos")
    os.makedirs(folder, exist_ok=True)
    with multiprocessing.Pool(3) as pool:
        return pool.map(make_one, [(folder, i) for i in range(DISTINCT)])


def site_of(work, count, photos):
    """A data folder whose rotation holds count photos, links to the distinct ones."""
    data = os.path.join(work, "site_%d" % count)
    rotation = write_site(data)
    for i in range(count):
        name = os.path.join(rotation, "p%04d.jpg" % i)
        if not os.path.exists(name):
            os.link(photos[i % len(photos)], name)
    return data, sorted(glob.glob(os.path.join(rotation, "*.jpg")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("buildsite")
    parser.add_argument("--counts", default="55,550")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default="/tmp/galvora-bench-peers")
    args = parser.parse_args()
    for tool in ("vipsthumbnail", "gm"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: install libvips-tools and graphicsmagick")

    photos = distinct_photos(args.work)
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    jobs = str(args.jobs)
    load = os.getloadavg()
    print(f"load average before: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on "
          f"{os.cpu_count()} cores; {args.jobs} jobs, median of {args.rounds} rounds")

    for count in (int(c) for c in args.counts.split(",")):
        data, files = site_of(args.work, count, photos)
        rotation = os.path.dirname(files[0])
        thumbs = os.path.join(rotation, "thumbs")
        out = os.path.join(args.work, "out")
        # The peers run in the rotation folder on the photos' names.
        listing = "".join(os.path.basename(f) + "\0" for f in files).encode()

        def ours():
            shutil.rmtree(thumbs, ignore_errors=True)
            run = timed([args.buildsite, data, "Site_1", "--jobs", jobs])
            return run, len(glob.glob(os.path.join(thumbs, "*_thb.jpg")))

        def peer(command):
            def run():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                result = timed(["xargs", "-0", "-P", jobs, "-n", "1"] + command,
                               stdin=listing, env=env, cwd=rotation)
                return result, len(os.listdir(out))
            return run

        tools = {
            "galvora buildsite": ours,
            "vipsthumbnail": peer(["vipsthumbnail", "-s", "150x150", "-o",
                                   os.path.join(out, "%s_thb.jpg[Q=75,interlace,strip]")]),
            "GraphicsMagick": peer(["gm", "mogrify", "-output-directory", out, "-size",
                                    "300x300", "-thumbnail", "150x150", "-quality", "75",
                                    "-interlace", "Line", "+profile", "*"]),
        }
        names = list(tools)
        runs = {name: [] for name in names}
        for name in names:  # warm the page cache
            tools[name]()
        for r in range(args.rounds):
            for name in names[r % len(names):] + names[:r % len(names)]:
                (wall, cpu, _), made = tools[name]()
                if made != count:
                    sys.exit(f"{name} made {made} thumbnails, not {count}")
                runs[name].append((wall, cpu))

        print(f"\n{count} photos ({DISTINCT} distinct, every third progressive)")
        ours_wall = statistics.median(w for w, _ in runs[names[0]])
        for name in names:
            wall = statistics.median(w for w, _ in runs[name])
            cpu = statistics.median(c for _, c in runs[name])
            ratio = "" if name == names[0] else f"   ours / this: {ours_wall / wall:.2f}"
            print(f"  {name:18s} wall {wall:7.2f} s   cpu {cpu:7.2f} s{ratio}")
        fastest = min(statistics.median(w for w, _ in runs[n]) for n in names[1:])
        print(f"  wall ratio to the fastest peer: {ours_wall / fastest:.2f}  (target <= 0.80)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
