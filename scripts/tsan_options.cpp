// Linked into every program of the ThreadSanitizer tree: its options, suppressions included,
// hold for programs the tests start with an empty environment, as cron starts Turnvale.
extern "C" const char* __tsan_default_options() {
    return TSAN_DEFAULT_OPTIONS;
}
