#!/usr/bin/python3
"""Times buildsite against vipsthumbnail on one site of large photo-like JPEGs:
bench.py BUILDSITE [--count N] [--size WxH] [--jobs J] [--rounds R] [--keep DIR]

Prints, from the same run: buildsite's CPU time on one thread as a ratio to
`vipsthumbnail --vips-concurrency=1` making the same thumbnails (150 x 150 box, quality 75,
progressive), and buildsite's wall time on J threads as a ratio to its own one-thread time.
Build buildsite with CMAKE_BUILD_TYPE=Release and no sanitizers."""

import argparse
import glob
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from make_site import rotation_folder

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(command):
    """Wall and CPU (user + system) seconds of one child process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def best(runs):
    return min(r[0] for r in runs), min(r[1] for r in runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("buildsite")
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--size", default="3000x2000")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", help="folder of a site made before, reused")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))

    work = args.keep or tempfile.mkdtemp(prefix="bench_buildsite_")
    data = os.path.join(work, "data")
    rotation = rotation_folder(data)
    if not os.path.isdir(rotation):
        print(f"making {args.count} photos of {width} x {height} ...", flush=True)
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_site.py"), data,
                        str(args.count), str(width), str(height)], check=True)
    photos = sorted(glob.glob(os.path.join(rotation, "*.jpg")))
    thumbs = os.path.join(rotation, "thumbs")
    vips_out = os.path.join(work, "vips")

    def build(jobs):
        shutil.rmtree(thumbs, ignore_errors=True)
        return timed([args.buildsite, data, "Site_1", "--jobs", str(jobs)])

    def vips():
        shutil.rmtree(vips_out, ignore_errors=True)
        os.makedirs(vips_out)
        return timed(["vipsthumbnail", "--vips-concurrency=1", "-s", "150x150", "-o",
                      os.path.join(vips_out, "%s_thb.jpg[Q=75,interlace,strip]")] + photos)

    build(1)  # warm the page cache
    one, vip, many = [], [], []
    for _ in range(args.rounds):
        vip.append(vips())
        one.append(build(1))
        many.append(build(args.jobs))
    one_wall, one_cpu = best(one)
    vip_wall, vip_cpu = best(vip)
    many_wall, _ = best(many)

    made = len(glob.glob(os.path.join(thumbs, "*_thb.jpg")))
    print(f"{len(photos)} photos of {width} x {height}, {made} thumbnails, best of {args.rounds}")
    print(f"vipsthumbnail, 1 thread:  cpu {vip_cpu:7.3f} s  wall {vip_wall:7.3f} s")
    print(f"buildsite, 1 thread:      cpu {one_cpu:7.3f} s  wall {one_wall:7.3f} s")
    print(f"buildsite, {args.jobs} threads:     wall {many_wall:7.3f} s")
    cpu_ratio = one_cpu / vip_cpu
    wall_ratio = many_wall / one_wall
    print(f"CPU ratio to vipsthumbnail (one thread): {cpu_ratio:.3f}  (target <= 1.15)")
    print(f"wall ratio, {args.jobs} threads to one:  {wall_ratio:.3f}  (target <= 0.30 on 8 cores)")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
