#!/usr/bin/env bash
# Builds the tests that run threads with ThreadSanitizer into build-tsan/ and runs them; a
# report fails the run. Qt's libraries are not instrumented: scripts/tsan.supp leaves out
# what happens inside them.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(
  gif/tests/gif_painter_tests
  gallery/gallery_build_tests
  gallery/gallery_thumbnails_tests
  gallery/gallery_buildprogress_tests
  gallery/gallery_qthumbgrid_tests
  platform/discmonitor_test
)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGALVORA_TESTS=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan ${TSAN_JOBS:+-j "$TSAN_JOBS"} --target "${tests[@]##*/}"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
for t in "${tests[@]}"; do
  echo "ThreadSanitizer: ${t##*/}"
  "build-tsan/$t" --gtest_brief=1
done
