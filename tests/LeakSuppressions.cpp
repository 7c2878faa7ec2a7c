// LeakSanitizer's suppressions for every test program of the sanitizer build, compiled into each
// one (a definition inside the support library would only be linked where something else of its
// object file is used).
//
// GLib keeps process-wide tables it never frees (the quark table is replaced, not freed, as it
// grows). Its frames carry no frame pointers, so the fast unwinder records an allocation made
// through GLib as GLib's alone; those are left to the valgrind check (playback_valgrind), which
// sees whole stacks. Fontconfig keeps a few bytes of its parsed configuration for good (a leak
// inside the library's XML parsing). The engine's own allocations stay checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libfontconfig.so\n";
}
