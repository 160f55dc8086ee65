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
# The animation painter's threads once more under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGALVORA_TESTS=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan --target gif_painter_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/gif/tests/gif_painter_tests --gtest_brief=1
cmake --build build-tsan --target gallery_thumbgrid_tests gallery_qthumbgrid_tests; for t in gallery_thumbgrid_tests:ThumbDecodePool gallery_qthumbgrid_tests:QThumbGridPool; do TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1 build-tsan/gallery/${t%%:*} --gtest_brief=1 --gtest_filter="${t#*:}.*"; done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-test
ctest --output-on-failure -j "$(nproc)"
