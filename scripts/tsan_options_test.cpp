// The programs of the ThreadSanitizer tree link one object holding the suppressions of
// scripts/tsan.supp and the options scripts/tsan.sh gives: this one shows they are the current
// ones, however the tree was built before.
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>

extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_suppressions();

TEST(ThreadSanitizerSettings, ProgramsHoldTheCurrentSuppressionsAndOptions) {
    EXPECT_EQ(__tsan_default_suppressions(),
              testing_support::readText(GALVORA_SOURCE_DIR "/scripts/tsan.supp"));
    // scripts/tsan.sh names the options it builds in.
    if (const char* options = std::getenv("GALVORA_TSAN_OPTIONS")) {
        EXPECT_STREQ(__tsan_default_options(), options);
    }
}
