// The options ThreadSanitizer starts a test program with; TSAN_OPTIONS still overrides each.
//
// intercept_tls_get_addr=0: the runtime of GCC 12 takes a thread's new dynamic TLS block (a
// thread_local of a dlopen'ed module, such as the emulation module's) for one that glibc before
// 2.25 mapped itself whenever it starts 16 bytes into a page, and reads its extent from the 16
// bytes in front of it. This glibc allocates the block with malloc, so those bytes belong to a
// neighbouring allocation: the runtime then resets the shadow of a made-up range, which hides
// the accesses there or, when the range is huge, ends the process ("ThreadSanitizer failed to
// allocate ..."). The runtime's malloc has set up the block's shadow already: nothing is lost.
extern "C" const char* __tsan_default_options() {
    return "intercept_tls_get_addr=0";
}
