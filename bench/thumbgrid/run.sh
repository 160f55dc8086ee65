#!/bin/bash
# The thumbnail grid over 500 photo-sized JPEGs (4000 × 3000 by default) on one core.
#
#     bench/thumbgrid/run.sh <release build folder> [work folder] [width height]
#
# The photos are made with Pillow: 25 different pictures (gradients, shapes and noise, like
# photographs in size and compressed size), each under 20 names.
set -euo pipefail

build=${1:?usage: run.sh <release build folder> [work folder] [width height]}
work=${2:-/tmp/galvora-thumbgrid-bench}
width=${3:-4000}
height=${4:-3000}
bench=$build/bench/thumbgrid/thumbgrid_bench
[ -x "$bench" ] || { echo "build thumbgrid_bench in $build first" >&2; exit 1; }

photos=$work/photos_${width}x$height
if [ "$(ls "$photos" 2>/dev/null | wc -l)" -lt 500 ]; then
    echo "making 500 photos of $width x $height in $photos ..."
    mkdir -p "$photos"
    /usr/bin/python3 - "$photos" "$width" "$height" <<'PY'
import os, random, sys
from PIL import Image, ImageDraw, ImageFilter

folder, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for n in range(25):
    rnd = random.Random(n)
    small = Image.new("RGB", (w // 8, h // 8))
    draw = ImageDraw.Draw(small)
    top = [rnd.randrange(256) for _ in range(3)]
    bottom = [rnd.randrange(256) for _ in range(3)]
    for y in range(small.height):
        t = y / small.height
        draw.line([(0, y), (small.width, y)],
                  fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    for _ in range(40):
        x0, y0 = rnd.randrange(small.width), rnd.randrange(small.height)
        r = rnd.randrange(10, small.width // 4)
        draw.ellipse([x0 - r, y0 - r, x0 + r, y0 + r],
                     fill=tuple(rnd.randrange(256) for _ in range(3)))
    picture = small.resize((w, h), Image.BILINEAR).filter(ImageFilter.GaussianBlur(3))
    noise = Image.effect_noise((w, h), 24).convert("RGB")
    picture = Image.blend(picture, noise, 0.12)
    first = os.path.join(folder, "IMG_%04d.jpg" % (n * 20))
    picture.save(first, quality=90)
    for k in range(1, 20):
        os.link(first, os.path.join(folder, "IMG_%04d.jpg" % (n * 20 + k)))
PY
fi
ls -l "$photos" | awk 'NR == 2 {print "photo size:", $5, "bytes"}'

cache=$work/cache
rm -rf "$cache"
mkdir -p "$cache"
QT_QPA_PLATFORM=offscreen taskset -c 0 "$bench" "$photos" "$cache"
