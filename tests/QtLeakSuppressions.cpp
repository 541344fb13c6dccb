// LeakSanitizer suppressions of the Qt test programs (test_ui, test_app):
// fontconfig keeps its caches until the process ends. Linked once into each
// of them by tests/CMakeLists.txt.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
