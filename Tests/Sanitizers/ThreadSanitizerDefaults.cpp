// Built into every test program of a thread-sanitizer build (ZAVRI_SANITIZE_THREAD=ON): the
// settings the runtime reads at start-up, so that test discovery, ctest and a test run by hand
// behave alike. TSAN_OPTIONS still overrides them.

extern "C" {

// The first race fails the test program, with the stacks of both sides.
const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

} // extern "C"
