// What the sanitizers of a test build do when they find something: report it with its
// stack, stop the process there and fail it, whoever started the process and with
// whatever environment. The suppressions name only libraries that are not ours.

#ifndef KESTRUNE_SANITIZER_SUPPRESSIONS
#error "built only into the executables of a sanitizer build"
#endif

extern "C" {

const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"; }

const char* __lsan_default_options() { return "suppressions=" KESTRUNE_SANITIZER_SUPPRESSIONS "/lsan.supp"; }

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// atexit_sleep_ms=0: by default every process sleeps a second at its end, which the
// tests that time the end of a session would count as the program's. die_after_fork=0:
// the tests fork children of a threaded test process that run the program's code, and
// that code starts threads of its own (the log's, the file worker's); the sanitizer
// would otherwise kill such a child at its first thread.
const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:die_after_fork=0:suppressions=" KESTRUNE_SANITIZER_SUPPRESSIONS
         "/tsan.supp";
}

}  // extern "C"
