// log4cxx 1.0.0 frees its FixedWindowRollingPolicy through a type of another
// size when the shipped configuration's rolling appender is shut down; the
// sanitized run would stop there, in the library, not in our code.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
