// The codec's one-shot encode and decode: str to JOHAP92 bytes and back in
// one C call, with Python's built-in error handlers carried out here.
#ifndef ICV_PY_STR_CODEC_H
#define ICV_PY_STR_CODEC_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

#include "icv_framework.h"
#include "python/str_source.h"

#ifndef ICV_PY_MODULE_DIR
#define ICV_PY_MODULE_DIR nullptr
#endif

namespace icv_py {

// The folder the modules are loaded from: the build tree's, or for a
// package that pip built (and put wherever it installs) the folder
// "modules" beside the extension; else (nullptr) the framework's default.
const char* module_dir_path();

// A str's kind is the bytes a character of its storage takes.
static_assert(PyUnicode_1BYTE_KIND == 1 && PyUnicode_2BYTE_KIND == 2 && PyUnicode_4BYTE_KIND == 4);

// What made a run stop before the end of its input.
enum Problem { kNone = 0, kIllegal = 1, kNonIdentical = 2, kIncomplete = 3 };

// The reason an exception gives for each problem.
inline const char* reason_of(Problem problem) {
    switch (problem) {
        case kIllegal: return "illegal input sequence";
        case kNonIdentical: return "character has no JOHAP92 code";
        case kIncomplete: return "incomplete character at end of input";
        case kNone: break;
    }
    return "";
}

// Inputs from this size on are converted without the interpreter lock.
constexpr size_t kUnlockedFrom = 1 << 16;

// Room for the widest output of one character: the escape of its four
// bytes, after the characters of a cut-off escape that it breaks.
constexpr size_t kWidestChar = 4 * 24 + 32;

// The module's report of the call that just failed with EILSEQ: which
// problem stopped it, and the bytes of the sequence it stopped at.
Problem stopped_at(icv_conv* cv, size_t& bytes);

// one_shot_encoder(name, text_flags, fallback) -> encode(input, errors="strict")
// one_shot_decoder(name, fallback) -> decode(input, errors="strict")
// The codec's stateless functions: fallback(input, errors) serves the
// handlers that are neither built in nor Python's own.
PyObject* one_shot_encoder(PyObject* module, PyObject* args);
PyObject* one_shot_decoder(PyObject* module, PyObject* args);

// {"ignore": (encode flags, decode flags), "replace": (...)}: the module
// flags that carry out these two handlers of Python's.
PyObject* engine_handler_flags();

}  // namespace icv_py

#endif
