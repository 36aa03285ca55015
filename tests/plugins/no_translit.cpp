// A library at the plug-in's path that lacks "transliterate".
extern "C" __attribute__((visibility("default"))) int transliterate_not_here(void) {
    return 0;
}
