#!/bin/bash
# The thumbnail grid over 500 photo-sized JPEGs (4000 × 3000 by default, a third of them
# progressive) on every core, beside djpeg -scale 1/8 run 8 at a time on the 88 files of the
# first screen.
#
#     bench/thumbgrid/run.sh <release build folder> [work folder] [width height]
#
# The photos are made with Pillow: 25 different pictures (gradients, shapes and noise, like
# photographs in size and compressed size), each under 20 names; name k shows picture k mod 25,
# so the first screen holds every picture.
set -euo pipefail

build=${1:?usage: run.sh <release build folder> [work folder] [width height]}
work=${2:-/tmp/galvora-thumbgrid-bench}
width=${3:-4000}
height=${4:-3000}
bench=$build/bench/thumbgrid/thumbgrid_bench
[ -x "$bench" ] || { echo "build thumbgrid_bench in $build first" >&2; exit 1; }

photos=$work/photos_${width}x${height}_mixed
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
    first = os.path.join(folder, "IMG_%04d.jpg" % n)
    picture.save(first, quality=90, progressive=(n % 3 == 2))
    for k in range(n + 25, 500, 25):
        os.link(first, os.path.join(folder, "IMG_%04d.jpg" % k))
PY
fi
ls -l "$photos" | awk 'NR == 2 {print "photo size:", $5, "bytes"}'
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# djpeg takes one file a call, so each of the 8 jobs decodes its 11 files in turn.
first=$(ls "$photos" | head -88)
djpeg8() {
    local start=$(date +%s%N)
    (cd "$photos" && echo "$first" |
        xargs -P8 -n 11 sh -c 'for f; do djpeg -scale 1/8 "$f" >/dev/null; done' djpeg8)
    echo $(( ($(date +%s%N) - start) / 1000000 ))
}
djpeg8 >/dev/null # the files into the page cache
before=$(djpeg8)

cache=$work/cache
rm -rf "$cache"
mkdir -p "$cache"
out=$(QT_QPA_PLATFORM=offscreen "$bench" "$photos" "$cache") || {
    echo "$out"
    echo "thumbgrid_bench failed" >&2
    exit 1
}
echo "$out"
after=$(djpeg8)
grid=$(echo "$out" | sed -n 's/^cold first screen:.*thumbnails in \([0-9.]*\) ms wall.*/\1/p')
echo "djpeg -scale 1/8, 8 at a time, 88 files: $before ms before, $after ms after"
awk -v g="$grid" -v a="$before" -v b="$after" \
    'BEGIN {printf "cold first screen / djpeg: %.2f\n", g / ((a + b) / 2)}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
