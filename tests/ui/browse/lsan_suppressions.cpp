// Leaks of system libraries that Qt uses, which the leak checker of the
// sanitizer build would otherwise report at exit: fontconfig keeps its
// configuration caches for the life of the process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
