// Built into every test program of a sanitizer build (ZAVRI_SANITIZE=ON): the settings
// the sanitizer runtimes read at start-up, so that test discovery, ctest and a test run
// by hand behave alike without any environment. ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS still override them.

extern "C" {

const char* __asan_default_options() { return "detect_leaks=1:strict_string_checks=1"; }

// Stop at the first fault, with the stack that led to it.
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Leaks not reported: memory a system library keeps per process or per thread on purpose.
// - fontconfig's caches, which Qt fills when it looks up fonts. Qt itself on the offscreen
//   platform (windows, widgets, fonts, the tray icon, graphics views, animations,
//   settings, the clipboard) reports no leak.
// - OpenSSL's per-thread random generator state. A thread frees it when it ends, but an
//   HTTP server released from its own callback lets its worker thread end on its own, and
//   when the test program exits first that state is still there.
// Our code keeps no object of these libraries, so no leak of ours is hidden.
const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcrypto.so\n"; }

} // extern "C"
