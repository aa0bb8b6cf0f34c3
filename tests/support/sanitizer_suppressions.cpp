// Read by LeakSanitizer in a sanitizer build, and by nothing otherwise: fontconfig and the
// JavaScript engine keep caches for the life of the process, which the leak check counts as
// leaks of the display tests.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
