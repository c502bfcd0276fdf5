// Built into every test program of a sanitizer build (ZAVRI_SANITIZE=ON): the settings
// the sanitizer runtimes read at start-up, so that test discovery, ctest and a test run
// by hand behave alike without any environment. ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS still override them.

extern "C" {

// Stop at the first fault with a stack trace of the undefined behaviour.
const char* __asan_default_options() { return "abort_on_error=0:detect_leaks=1:strict_string_checks=1"; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

} // extern "C"
