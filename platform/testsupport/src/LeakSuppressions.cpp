// Leak reports that LeakSanitizer reads when a test binary starts. Fontconfig keeps its
// process-wide font cache in memory whose pointers it stores as encoded offsets, so the
// sanitizer cannot see that the cache is still reachable at exit and reports it as lost. Every
// test binary links this hook (see VarnModule.cmake), also when run without CTest.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
