// Leak checking in the sanitizer build of these tests. The printing tests load the print system's
// libraries, whose thread-local blocks the leak checker cannot walk (it crashes at exit): it skips
// thread-local memory here, and so ignores what those libraries and the dynamic loader keep only
// there.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcups.so\nleak:libglib-2.0.so\nleak:ld-linux-x86-64.so\n";
}
