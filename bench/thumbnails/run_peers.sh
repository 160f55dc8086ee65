#!/bin/bash
# Thumbnails of 40 photo-like 2560 x 1664 JPEGs into a 150 x 150 box at quality 75: CPU time
# of thumbnails_bench against vipsthumbnail (one thread) and ImageMagick with the jpeg:size
# hint, on the same files in the same run. Each tool runs three times; the best run counts.
#
#     bench/thumbnails/run_peers.sh <release build folder> [work folder]
#
# Needs imagemagick and libvips-tools.
set -euo pipefail

build=${1:?usage: run_peers.sh <release build folder> [work folder]}
work=${2:-/tmp/galvora-thumbnails-bench}
bench=$build/bench/thumbnails/thumbnails_bench
count=40
box=150
quality=75

for tool in convert mogrify vipsthumbnail; do
    command -v $tool >/dev/null || { echo "$tool is missing: install imagemagick and libvips-tools" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "build thumbnails_bench in $build first" >&2; exit 1; }

photos=$work/photos
mkdir -p "$photos"
if [ "$(ls "$photos" | wc -l)" -lt $count ]; then
    echo "making $count photo-like JPEGs in $photos ..."
    seq 1 $count | xargs -P 3 -I{} convert -seed {} -size 2560x1664 plasma:fractal -blur 0x1 \
        -quality 90 "$photos/photo_{}.jpg"
fi

# Best of three runs, in CPU seconds (user + system of the process and its children).
cpu_of() {
    local best=""
    for _ in 1 2 3; do
        local out=$work/out
        rm -rf "$out"; mkdir -p "$out"
        local t
        t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}')
        local made
        made=$(ls "$out" | wc -l)
        [ "$made" -eq $count ] || { echo "$1 made $made thumbnails, not $count" >&2; exit 1; }
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}

ours=$(cpu_of "$bench" "$photos" "$work/out" $box $box $quality)
vips=$(cpu_of bash -c "cd '$photos' && vipsthumbnail --vips-concurrency=1 -s ${box}x${box} \
    -o '$work/out/%s_thb.jpg[Q=$quality]' *.jpg")
magick=$(cpu_of bash -c "mogrify -path '$work/out' -define jpeg:size=$((2 * box))x$((2 * box)) \
    -thumbnail ${box}x${box} -quality $quality '$photos'/*.jpg")

printf 'files: %d of 2560 x 1664, box %d x %d, quality %d\n' $count $box $box $quality
printf 'thumbnails_bench  %7.3f s CPU\n' "$ours"
printf 'vipsthumbnail     %7.3f s CPU   ratio %.2f\n' "$vips" "$(awk "BEGIN{print $ours / $vips}")"
printf 'ImageMagick       %7.3f s CPU   ratio %.2f\n' "$magick" "$(awk "BEGIN{print $ours / $magick}")"
