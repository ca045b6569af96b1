// The options AddressSanitizer and ThreadSanitizer start a test program with; ASAN_OPTIONS and
// TSAN_OPTIONS still override each.
//
// intercept_tls_get_addr=0: the runtimes of GCC 12 take a thread's new dynamic TLS block (a
// thread_local of a dlopen'ed module, such as the emulation module's) for one that glibc before
// 2.25 mapped itself whenever it starts 16 bytes into a page, and read its extent from the 16
// bytes in front of it. This glibc allocates the block with malloc, so those bytes belong to a
// neighbouring allocation, and the runtime works on a made-up range:
// - ThreadSanitizer resets the shadow of that range, which hides the accesses there or, when the
//   range is huge, ends the process ("ThreadSanitizer failed to allocate ...");
// - LeakSanitizer scans it as a root at exit and crashes once the module is unloaded ("Tracer
//   caught signal 11").
// Without the interception nothing is lost: the runtime's malloc has set up the block's shadow,
// and LeakSanitizer takes every allocation the loader made (dynamic TLS blocks among them) as
// reachable and scans it. Turning TLS roots off instead (LSAN_OPTIONS=use_tls=0) drops that rule
// as well and reports the module's TLS block as a leak wherever the loader has no symbols for the
// runtime's own suppression of it to match.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
