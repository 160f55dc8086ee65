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
)
# The options are built into every program, so that they hold whatever environment a test
# gives the programs it starts; a report ends the program with exit code 66.
# The suppressions are built in as text too: a program a test starts as another user may not
# be able to read the file.
options="halt_on_error=1 second_deadlock_stack=1"
mkdir -p build-tsan
{ echo 'R"supp('; cat scripts/tsan.supp; echo ')supp"'; } > build-tsan/tsan_suppressions.inc
c++ -c scripts/tsan_options.cpp -o build-tsan/tsan_options.o -I build-tsan \
  "-DTSAN_DEFAULT_OPTIONS=\"$options\""
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGALVORA_TESTS=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_CXX_STANDARD_LIBRARIES="$PWD/build-tsan/tsan_options.o"
cmake --build build-tsan ${TSAN_JOBS:+-j "$TSAN_JOBS"} --target "${tests[@]##*/}"
export QT_QPA_PLATFORM=offscreen
for t in "${tests[@]}"; do
  echo "ThreadSanitizer: ${t##*/}"
  "build-tsan/$t" --gtest_brief=1
done
