#!/usr/bin/env bash
# Builds every test program that starts threads with ThreadSanitizer into build-tsan/ and runs
# it whole; a report fails the run. A test program whose code, or the code it tests, starts a
# thread belongs in the list. Qt's libraries are not instrumented: scripts/tsan.supp leaves out
# what they do themselves, and names the Qt functions that hand a queued call between threads.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(
  components/shelltree_test
  gif/tests/gif_imaging_tests
  gif/tests/gif_painter_tests
  imaging/opendialog_test
  platform/discmonitor_test
  platform/smtpclient_test
  platform/tests/platform_tests
  gallery/gallery_addimagesdialog_tests
  gallery/gallery_build_tests
  gallery/gallery_buildprogress_tests
  gallery/gallery_galvora_e2e_tests
  gallery/gallery_optionsdialogs_tests
  gallery/gallery_qthumbgrid_tests
  gallery/gallery_thumbgrid_tests
  rotator/rotator_core_tests
  rotator/rotator_turnvale_tests
  rotator/rotator_ui_tests
  tsan_options_test
)
# The options and scripts/tsan.supp are built into every program, so that they hold whatever
# environment a test gives the programs it starts, also another user's; a report ends the
# program with exit code 66. A change to either relinks the programs.
export GALVORA_TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# A tree from when the options were linked in from outside the build starts afresh.
if [[ -e build-tsan/tsan_options.o ]]; then rm -rf build-tsan; fi
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGALVORA_TESTS=ON -DGALVORA_TSAN=ON \
  -DGALVORA_TSAN_OPTIONS="$GALVORA_TSAN_OPTIONS"
cmake --build build-tsan ${TSAN_JOBS:+-j "$TSAN_JOBS"} --target "${tests[@]##*/}"
export QT_QPA_PLATFORM=offscreen
# Each program within a time limit, so that a hang fails the run instead of holding it.
for t in "${tests[@]}"; do
  echo "ThreadSanitizer: ${t##*/}"
  timeout --kill-after=30 1200 "build-tsan/$t" --gtest_brief=1
done
