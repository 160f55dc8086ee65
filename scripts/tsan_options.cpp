// Linked into every program of the ThreadSanitizer tree: its options and suppressions hold for
// programs the tests start with an empty environment, as cron starts Turnvale, or as another
// user.
extern "C" const char* __tsan_default_options() {
    return TSAN_DEFAULT_OPTIONS;
}

extern "C" const char* __tsan_default_suppressions() {
    return
#include "tsan_suppressions.inc"
        ;
}
