/* Sanitizers' built-in suppressions for this test program, for the sound
 * server's client library that SDL loads (not built with the sanitizers):
 * it keeps a small allocation for the life of the process after SDL closes
 * its connection, and its threads synchronise in ways ThreadSanitizer does
 * not see. Nothing of ours is suppressed. */
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libpulse.so\n";
}
extern "C" const char *__tsan_default_suppressions() {
    return "called_from_lib:libpulsecommon\n"
           "called_from_lib:libpulse.so.0\n"
           "race:libpulsecommon\n"
           "race:libpulse.so.0\n";
}
