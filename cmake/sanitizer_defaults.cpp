// Linked into every program of a build with AddressSanitizer: the options each process starts
// with, before those of ASAN_OPTIONS. Also for processes started with a bare environment.
//
// intercept_tls_get_addr=0: the runtime records each dynamic TLS block by guessing its bounds
// from a header older C libraries wrote before it. With this one the guess can take whatever lies
// there (a block at 0x1263 of 160 GiB) and the leak check at exit dies on it ("Tracer caught
// signal 11"), depending only on where the allocator put the block. The blocks stay reachable
// through each thread's DTV, which the leak check scans all the same.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
