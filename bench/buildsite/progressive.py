#!/usr/bin/python3
"""Progressive photos alone, in one run, the tools alternating round by round:

1. One thread: buildsite --jobs 1 against `vipsthumbnail --vips-concurrency=1` over the same
   photos, saved once progressive and once baseline; CPU seconds, both pinned to one core
   with taskset. Medians and ratios are printed.
2. Peak memory of buildsite --jobs J against --jobs 1 over a folder of large progressive
   photos (12000 x 8000 by default).

progressive.py BUILDSITE [--rounds 5] [--jobs 8] [--large-size 12000x8000] [--work DIR]

The photos are made once into the work folder (default /tmp/galvora-bench-progressive) and
kept. Build buildsite with CMAKE_BUILD_TYPE=Release and no sanitizers. Needs python3-pil,
libvips-tools and util-linux (taskset)."""

import argparse
import glob
import multiprocessing
import os
import shutil
import statistics
import sys

from make_site import photo, write_site
from timing import timed

SIZES = [(4000, 3000), (6000, 4000), (3000, 2000), (4608, 3456)]


def make_one(args):
    path, width, height, seed, progressive = args
    if not os.path.exists(path):
        photo(path + ".tmp", width, height, seed, progressive=progressive)
        os.rename(path + ".tmp", path)


def make_site(work, name, specs):
    """A data folder named name whose rotation holds the photos of specs: (width, height, seed,
    progressive)."""
    data = os.path.join(work, name)
    rotation = write_site(data)
    jobs = [(os.path.join(rotation, "photo%03d.jpg" % i), w, h, seed, prog)
            for i, (w, h, seed, prog) in enumerate(specs)]
    with multiprocessing.Pool(2 if specs[0][0] * specs[0][1] > 50e6 else 3) as pool:
        pool.map(make_one, jobs)
    return data, rotation


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("buildsite")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--count", type=int, default=12)
    parser.add_argument("--large-size", default="12000x8000")
    parser.add_argument("--large-count", type=int, default=6)
    parser.add_argument("--work", default="/tmp/galvora-bench-progressive")
    args = parser.parse_args()
    if not shutil.which("vipsthumbnail"):
        sys.exit("vipsthumbnail is missing: install libvips-tools")
    core = str(max(os.sched_getaffinity(0)))
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    load = os.getloadavg()
    print(f"load average before: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on "
          f"{os.cpu_count()} cores; median of {args.rounds} rounds")

    # 1. One thread, progressive and baseline copies of the same pictures.
    print(f"\none thread (taskset -c {core}), {args.count} photos of 6 to 24 megapixels")
    for progressive in (True, False):
        specs = [SIZES[i % len(SIZES)] + (i, progressive) for i in range(args.count)]
        data, rotation = make_site(args.work, "progressive" if progressive else "baseline",
                                   specs)
        files = sorted(glob.glob(os.path.join(rotation, "*.jpg")))
        thumbs = os.path.join(rotation, "thumbs")
        out = os.path.join(args.work, "out")

        def ours():
            shutil.rmtree(thumbs, ignore_errors=True)
            return timed(["taskset", "-c", core, args.buildsite, data, "Site_1", "--jobs", "1"])

        def vips():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            return timed(["taskset", "-c", core, "vipsthumbnail", "--vips-concurrency=1", "-s",
                          "150x150", "-o", os.path.join(out, "%s_thb.jpg[Q=75,interlace,strip]")]
                         + files, env=env)

        ours(), vips()  # warm the page cache
        mine, theirs = [], []
        for r in range(args.rounds):
            for run in ((ours, vips) if r % 2 == 0 else (vips, ours)):
                (mine if run is ours else theirs).append(run()[1])
        a, b = statistics.median(mine), statistics.median(theirs)
        kind = "progressive" if progressive else "baseline"
        target = "  (target <= 0.50)" if progressive else ""
        print(f"  {kind:11s}  buildsite cpu {a:6.2f} s   vipsthumbnail cpu {b:6.2f} s   "
              f"ratio {a / b:.2f}{target}")

    # 2. Peak memory over large progressive photos.
    width, height = (int(v) for v in args.large_size.split("x"))
    print(f"\npeak memory, {args.large_count} progressive photos of {width} x {height}")
    specs = [(width, height, 100 + i, True) for i in range(args.large_count)]
    data, rotation = make_site(args.work, "large_%dx%d" % (width, height), specs)
    thumbs = os.path.join(rotation, "thumbs")
    peaks = {1: [], args.jobs: []}
    walls = {1: [], args.jobs: []}
    for r in range(max(1, args.rounds // 2)):
        for jobs in ((1, args.jobs) if r % 2 == 0 else (args.jobs, 1)):
            shutil.rmtree(thumbs, ignore_errors=True)
            wall, _, peak = timed([args.buildsite, data, "Site_1", "--jobs", str(jobs)])
            peaks[jobs].append(peak)
            walls[jobs].append(wall)
    for jobs in (1, args.jobs):
        print(f"  --jobs {jobs}:  peak {max(peaks[jobs]):7.1f} MB   "
              f"wall {statistics.median(walls[jobs]):6.2f} s")
    ratio = max(peaks[args.jobs]) / max(peaks[1])
    print(f"  peak ratio, --jobs {args.jobs} to --jobs 1: {ratio:.2f}  (target <= 1.50)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
