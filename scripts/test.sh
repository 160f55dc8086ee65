#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGALVORA_SANITIZE=ON
cmake --build build-test
# Every reader's fuzz target runs briefly too; a finding fails the run.
bash scripts/fuzz.sh
export QT_QPA_PLATFORM=offscreen
# Every test program that starts threads once more under ThreadSanitizer.
bash scripts/tsan.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-test
ctest --output-on-failure -j "$(nproc)"
