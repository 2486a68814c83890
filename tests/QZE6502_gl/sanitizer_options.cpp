// libxkbcommon-x11, which Qt's X platform loads, strndup()s names that fill
// their buffers exactly: valid, but ASan's strict string checks read one byte
// further. Only this test program opens the X platform.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "intercept_strndup=0";
}
