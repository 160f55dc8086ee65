#!/usr/bin/env bash
# Installs a build into a fresh prefix twice: the programs and their data folders land in
# lib/galvora, and what the user keeps there (settings, logs, sites) survives the second install.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
dir="$prefix/lib/galvora"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in galvora turnvale buildsite imgconv metaplay; do
  [ -x "$dir/$f" ] || { echo "missing program: $f"; exit 1; }
done
for d in Samples Styles navgraph help; do
  [ -d "$dir/$d" ] || { echo "missing folder: $d"; exit 1; }
done
[ -f "$dir/help/index.html" ] || { echo "missing the user guide"; exit 1; }

printf '[Sites]\r\nSite_1=Garden\r\n' > "$dir/sites.ini"
printf '[General]\nName=Garden\n' > "$dir/Site_1.ini"
echo "log line" > "$dir/rotation.log"
mkdir -p "$dir/Site_1/Rotation_1" && echo photo > "$dir/Site_1/Rotation_1/a.jpg"
before="$(cd "$dir" && cat sites.ini Site_1.ini rotation.log Site_1/Rotation_1/a.jpg | md5sum)"

cmake --install "$build" --prefix "$prefix" >/dev/null
after="$(cd "$dir" && cat sites.ini Site_1.ini rotation.log Site_1/Rotation_1/a.jpg | md5sum)"
[ "$before" = "$after" ] || { echo "the second install changed the user's files"; exit 1; }
echo "installed twice into $dir; the user's files stayed"
