#!/usr/bin/env bash
# Builds every libFuzzer target with clang and the sanitizers, and runs each for
# FUZZ_SECONDS (default 20) seconds, seeded from its corpus. Exits non-zero on a finding; the
# input of a finding and the target's log are kept in build-fuzz/findings/ and named.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGALVORA_FUZZ=ON -DGALVORA_SANITIZE=ON -DGALVORA_TESTS=OFF > /dev/null
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=$PWD/build-fuzz/findings
mkdir -p "$findings"
passed=0
failed=0
while IFS='=' read -r name corpus; do
  [ -n "$name" ] || continue
  cmake --build build-fuzz --target "$name" > /dev/null
  work=$(mktemp -d)
  rm -f "$findings/$name"-*
  seeds=()
  [ -n "$corpus" ] && [ -d "$corpus" ] && seeds=("$corpus")
  if (cd "$work" && "$OLDPWD/build-fuzz/bin-fuzz/$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=0 -artifact_prefix="$findings/$name-" \
        "$work" "${seeds[@]}" > "$work/log" 2>&1); then
    echo "fuzz $name: ${seconds}s, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FINDING"
    tail -40 "$work/log"
    cp "$work/log" "$findings/$name-log.txt"
    for input in "$findings/$name"-*; do
      [ "$input" = "$findings/$name-log.txt" ] || echo "fuzz $name: input kept as $input"
    done
    echo "fuzz $name: log kept as $findings/$name-log.txt"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done < build-fuzz/fuzzers.txt
echo "fuzz targets: $passed clean, $failed with findings"
[ "$failed" -eq 0 ]
