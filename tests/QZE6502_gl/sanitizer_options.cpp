// What the X display libraries these tests load need under the sanitizers;
// the other test programs load none of them.
extern "C" {

// libxkbcommon-x11 strndup()s names that fill their buffers exactly: valid,
// but strict string checks read one byte further.
__attribute__((used, visibility("default"))) const char* __asan_default_options() { return "intercept_strndup=0"; }

// D-Bus, which Qt's X platform opens, keeps a buffer for the process's life.
__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
}
