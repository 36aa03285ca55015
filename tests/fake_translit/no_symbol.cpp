// A library at the plug-in's path that lacks the "transliterate" function.
extern "C" __attribute__((visibility("default"))) int transliteration_missing(void) {
    return 1;
}
