// icv._icv: one open conversion of a module, driven from Python.
//
// Encoding takes a str and hands its characters to the module as UCS-4BE;
// decoding hands bytes to the module and reads its UCS-4BE output back as a
// str. Either runs to the end of the input or stops right in front of the
// first character that the caller's error handler has to decide on, so that
// Python code runs only there and never per character.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "encodings/ucs4_validity.h"
#include "fileconv/file_conversion.h"
#include "generic_iconv/generic_iconv.h"
#include "icv_framework.h"
#include "python/str_codec.h"
#include "python/str_source.h"
#include "python/whole_file.h"

namespace {

using icv_py::fill_ucs4be;
using icv_py::kIllegal;
using icv_py::kIncomplete;
using icv_py::kNone;
using icv_py::kNonIdentical;
using icv_py::kUnlockedFrom;
using icv_py::kWidestChar;
using icv_py::module_dir_path;
using icv_py::Problem;
using icv_py::stopped_at;

// Characters per encode window: large enough that the calls cost nothing,
// small enough to stay in cache.
constexpr size_t kMaxWindow = 16384;
struct Conversion {
    PyObject_HEAD icv_conv* cv;
    int flags;
    std::mutex* turn;  // held by the one call that uses cv
};

struct Run {
    size_t result;  // the module's result: a count, or (size_t)-1
    int err;        // errno when the result is -1
    size_t consumed;
};

// One module call over in[0, len) into out after `mark`, with `room` bytes
// for it; out ends up holding exactly what was written.
Run convert_into(icv_conv* cv, const char* in, size_t len, std::vector<char>& out, size_t mark, size_t room) {
    out.resize(mark + room);
    char* ip = const_cast<char*>(in);
    size_t in_left = len;
    char* op = out.data() + mark;
    size_t out_left = room;
    errno = 0;
    const size_t r = icv_iconv(cv, &ip, &in_left, &op, &out_left);
    const int err = errno;
    out.resize(mark + room - out_left);
    return {r, r == static_cast<size_t>(-1) ? err : 0, len - in_left};
}

void reset(icv_conv* cv) {
    icv_iconv(cv, nullptr, nullptr, nullptr, nullptr);
}

// The opening flags, with the module stopping at a character without an
// identical target when the caller's handler is to decide on it.
void stop_at_non_identical(Conversion* self, bool stop) {
    int flags = self->flags | (stop ? ICV_BEH_STOP_NON_ID : 0);
    icv_iconvctl(self->cv, ICV_CTL_SET_BEHAVIOR, &flags);
}

struct Stop {
    size_t pos;  // where the run stopped: the end, or the problem's start
    Problem problem;
    size_t length;  // the problem's length, in the input's units
    int err;        // an errno the module reported that is no problem of the input
};

// Encodes text[pos, n). With `locate`, a character without an identical
// target is a problem: the module stops in front of it.
Stop encode_run(Conversion* self, int kind, const void* data, size_t pos, size_t n, bool locate,
                std::vector<char>& out) {
    stop_at_non_identical(self, locate);
    std::vector<unsigned char> ucs4(4 * kMaxWindow);
    while (pos < n) {
        const size_t len =
            fill_ucs4be(kind, data, pos, kMaxWindow < n - pos ? kMaxWindow : n - pos, ucs4.data());
        if (len == 0) return {pos, kNonIdentical, 1, 0};
        // Two bytes are the widest code; wider output (escapes, plug-in
        // results) ends a call early and is picked up again below.
        const Run r = convert_into(self->cv, reinterpret_cast<const char*>(ucs4.data()), 4 * len, out,
                                   out.size(), 2 * len + kWidestChar);
        pos += r.consumed / 4;
        if (r.result != static_cast<size_t>(-1)) continue;
        if (r.err == E2BIG && r.consumed > 0) continue;
        if (r.err == EILSEQ) {
            size_t bytes = 0;
            const Problem problem = stopped_at(self->cv, bytes);
            return {pos, problem, bytes < 4 ? 1 : bytes / 4, 0};
        }
        return {pos, kNone, 0, r.err};
    }
    return {pos, kNone, 0, 0};
}

// Converts the bytes in[pos, n). A character cut by the end of the input is
// left for the next piece, or with `final` reported. Characters without an
// identical target are left to the module's behaviour: decoding to UCS-4
// meets none, since every code that has a character is in Unicode.
Stop bytes_run(Conversion* self, const char* in, size_t pos, size_t n, bool final_piece,
               std::vector<char>& out) {
    constexpr size_t kWindow = 1 << 16;
    while (pos < n) {
        const size_t len = kWindow < n - pos ? kWindow : n - pos;
        const Run r = convert_into(self->cv, in + pos, len, out, out.size(), 4 * len + kWidestChar);
        pos += r.consumed;
        if (r.result != static_cast<size_t>(-1)) continue;
        if (r.err == E2BIG && r.consumed > 0) continue;
        if (r.err == EINVAL) {
            if (pos + (len - r.consumed) < n) continue;  // the window, not the input, cut it
            if (!final_piece) return {pos, kNone, 0, 0};
            return {pos, kIncomplete, n - pos, 0};
        }
        if (r.err == EILSEQ) {
            size_t bytes = 0;
            const Problem problem = stopped_at(self->cv, bytes);
            return {pos, problem, bytes, 0};
        }
        return {pos, kNone, 0, r.err};
    }
    return {pos, kNone, 0, 0};
}

PyObject* as_bytes(const std::vector<char>& out) {
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject* stop_tuple(PyObject* converted, const Stop& s) {
    if (converted == nullptr) return nullptr;
    return Py_BuildValue("(Nnin)", converted, static_cast<Py_ssize_t>(s.pos), static_cast<int>(s.problem),
                         static_cast<Py_ssize_t>(s.length));
}

bool report_module_error(const Stop& s) {
    if (s.err == 0) return false;
    errno = s.err;
    PyErr_SetFromErrno(PyExc_OSError);
    return true;
}

// Calls on one conversion take turns: a thread that finds it in use waits.
// It waits without the interpreter lock, since the call it waits for may need
// that lock to finish. No Python code runs in a turn, so a turn never waits
// for another turn of the same thread.
class Turn {
   public:
    explicit Turn(Conversion* conv) : turn_(*conv->turn) {
        if (turn_.try_lock()) return;
        Py_BEGIN_ALLOW_THREADS turn_.lock();
        Py_END_ALLOW_THREADS
    }
    ~Turn() { turn_.unlock(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    std::mutex& turn_;
};

// Runs `work` on the open conversion in a turn of its own; a large input
// both waits and converts without the interpreter lock. False, with
// ValueError set, when the conversion is closed.
template <typename Work>
bool run_in_turn(Conversion* self, size_t input_len, Work&& work) {
    bool open = false;
    const auto run = [&] {
        open = self->cv != nullptr;
        if (open) work();
    };
    if (input_len < kUnlockedFrom) {
        const Turn turn(self);
        run();
    } else {
        Py_BEGIN_ALLOW_THREADS {
            const std::lock_guard<std::mutex> turn(*self->turn);
            run();
        }
        Py_END_ALLOW_THREADS
    }
    if (!open) PyErr_SetString(PyExc_ValueError, "conversion is closed");
    return open;
}

// encode(text, start, locate) -> (bytes, stop, problem, length)
PyObject* conversion_encode(Conversion* self, PyObject* args) {
    PyObject* text = nullptr;
    Py_ssize_t start = 0;
    int locate = 1;
    if (!PyArg_ParseTuple(args, "Unp", &text, &start, &locate) || PyUnicode_READY(text) < 0) return nullptr;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (start < 0 || start > n) return PyErr_Format(PyExc_IndexError, "start %zd out of range", start);
    std::vector<char> out;
    Stop s{};
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    if (!run_in_turn(self, n - start, [&] { s = encode_run(self, kind, data, start, n, locate != 0, out); }))
        return nullptr;
    if (report_module_error(s)) return nullptr;
    return stop_tuple(as_bytes(out), s);
}

PyObject* ucs4be_to_str(const std::vector<char>& out) {
    int byteorder = 1;
    return PyUnicode_DecodeUTF32(out.data(), static_cast<Py_ssize_t>(out.size()), "strict", &byteorder);
}

// Runs the bytes of data[start:] and makes the output an object.
PyObject* run_bytes(Conversion* self, PyObject* args, PyObject* (*make)(const std::vector<char>&)) {
    Py_buffer view;
    Py_ssize_t start = 0;
    int final_piece = 0;
    if (!PyArg_ParseTuple(args, "y*np", &view, &start, &final_piece)) return nullptr;
    PyObject* result = nullptr;
    if (start < 0 || start > view.len) {
        PyErr_Format(PyExc_IndexError, "start %zd out of range", start);
    } else {
        std::vector<char> out;
        Stop s{};
        const auto* in = static_cast<const char*>(view.buf);
        const auto run = [&] { s = bytes_run(self, in, start, view.len, final_piece != 0, out); };
        if (run_in_turn(self, view.len - start, run) && !report_module_error(s))
            result = stop_tuple(make(out), s);
    }
    PyBuffer_Release(&view);
    return result;
}

// decode(data, start, final) -> (str, stop, problem, length), for a
// conversion to UCS-4BE.
PyObject* conversion_decode(Conversion* self, PyObject* args) {
    return run_bytes(self, args, ucs4be_to_str);
}

// convert(data, start, final) -> (bytes, stop, problem, length)
PyObject* conversion_convert(Conversion* self, PyObject* args) {
    return run_bytes(self, args, as_bytes);
}

// flush() -> bytes: what the state still holds, written out; the state is
// then as after open.
PyObject* conversion_flush(Conversion* self, PyObject*) {
    std::vector<char> out;
    int err = 0;
    const auto flush = [&] {
        for (size_t room = 256;; room *= 4) {
            char* op = nullptr;
            size_t left = room;
            out.resize(room);
            op = out.data();
            errno = 0;
            const size_t r = icv_iconv(self->cv, nullptr, nullptr, &op, &left);
            if (r != static_cast<size_t>(-1)) {
                out.resize(room - left);
                return;
            }
            if (errno != E2BIG) {
                err = errno;
                return;
            }
        }
    };
    if (!run_in_turn(self, 0, flush)) return nullptr;
    if (err != 0) {
        errno = err;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// reset(): drops what the state holds.
PyObject* conversion_reset(Conversion* self, PyObject*) {
    if (!run_in_turn(self, 0, [&] { reset(self->cv); })) return nullptr;
    Py_RETURN_NONE;
}

// The names convert_file gives its stops, for the Python side to word them.
const char* file_stop_name(FileStop stop) {
    switch (stop) {
        case FileStop::kCompleted: return "completed";
        case FileStop::kIllegal: return "illegal";
        case FileStop::kNonIdentical: return "non-identical";
        case FileStop::kIncomplete: return "incomplete";
        case FileStop::kTooLong: return "too-long";
        case FileStop::kModuleError: return "module-error";
        case FileStop::kReadError: return "read-error";
        case FileStop::kWriteError: return "write-error";
    }
    return "module-error";
}

// convert_file(in_fd, out_fd, in_buffer, out_buffer) -> (bytes_in, bytes_out,
// non_identical, stop, offset, error, write_error): everything in_fd gives,
// converted into out_fd in chunks of len(in_buffer), without the interpreter
// lock. The buffers are the caller's (writable, at least one byte each), so
// that one pair serves many files; the state is left as after open.
PyObject* conversion_convert_file(Conversion* self, PyObject* args) {
    int in_fd = -1;
    int out_fd = -1;
    Py_buffer in_view;
    Py_buffer out_view;
    if (!PyArg_ParseTuple(args, "iiw*w*", &in_fd, &out_fd, &in_view, &out_view)) return nullptr;
    PyObject* result = nullptr;
    if (in_view.len < 1 || out_view.len < 1) {
        PyErr_SetString(PyExc_ValueError, "the buffers must hold at least one byte");
    } else {
        const FileBuffers buffers{static_cast<char*>(in_view.buf), static_cast<size_t>(in_view.len),
                                  static_cast<char*>(out_view.buf), static_cast<size_t>(out_view.len)};
        FileReport report;
        const auto run = [&] { report = convert_file(self->cv, in_fd, out_fd, buffers); };
        if (run_in_turn(self, kUnlockedFrom, run))
            result = Py_BuildValue(
                "(KKKsKii)", static_cast<unsigned long long>(report.bytes_in),
                static_cast<unsigned long long>(report.bytes_out),
                static_cast<unsigned long long>(report.non_identical), file_stop_name(report.stop),
                static_cast<unsigned long long>(report.offset), report.error, report.write_error);
    }
    PyBuffer_Release(&in_view);
    PyBuffer_Release(&out_view);
    return result;
}

// The paths of a batch [(src, dst, part), ...] as file system bytes, held in
// `owned` while the batch runs.
bool batch_paths(PyObject* batch, std::vector<icv_py::WholeFile>& files, std::vector<PyObject*>& owned) {
    PyObject* items = PySequence_Fast(batch, "the batch must be a sequence of (src, dst, part)");
    if (items == nullptr) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    files.reserve(static_cast<size_t>(n));
    owned.reserve(3 * static_cast<size_t>(n));
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        PyObject* paths[3] = {nullptr, nullptr, nullptr};
        ok = PyArg_Parse(PySequence_Fast_GET_ITEM(items, i), "(O&O&O&)", PyUnicode_FSConverter, &paths[0],
                         PyUnicode_FSConverter, &paths[1], PyUnicode_FSConverter, &paths[2]);
        for (PyObject* path : paths)
            if (path != nullptr) owned.push_back(path);
        if (ok)
            files.push_back(
                {PyBytes_AS_STRING(paths[0]), PyBytes_AS_STRING(paths[1]), PyBytes_AS_STRING(paths[2])});
    }
    Py_DECREF(items);
    return ok;
}

PyObject* outcome_list(const std::vector<icv_py::WholeFileOutcome>& outcomes) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(outcomes.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const icv_py::WholeFileOutcome& outcome = outcomes[i];
        PyObject* item = Py_BuildValue("(sKi)", file_stop_name(outcome.stop),
                                       static_cast<unsigned long long>(outcome.offset), outcome.error);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// convert_files(batch, in_buffer, out_buffer, cancel) -> [(stop, offset,
// error), ...]: each (src, dst, part) of the batch converted into part
// (created anew, never through a link), given src's permission bits and
// times and renamed to dst,
// all without the interpreter lock, so that a thread that holds it cannot
// stall the batch between files. A nonzero cancel[0] ends the batch before
// its next file: the list holds the files done. "read-error" is src's errno,
// "write-error" that of part or dst; a part is removed unless it was renamed.
PyObject* conversion_convert_files(Conversion* self, PyObject* args) {
    PyObject* batch = nullptr;
    Py_buffer in_view;
    Py_buffer out_view;
    Py_buffer cancel_view;
    if (!PyArg_ParseTuple(args, "Ow*w*w*", &batch, &in_view, &out_view, &cancel_view)) return nullptr;
    PyObject* result = nullptr;
    std::vector<icv_py::WholeFile> files;
    std::vector<PyObject*> owned;
    if (in_view.len < 1 || out_view.len < 1 || cancel_view.len < 1) {
        PyErr_SetString(PyExc_ValueError, "the buffers and the cancel flag must hold at least one byte");
    } else if (batch_paths(batch, files, owned)) {
        const FileBuffers buffers{static_cast<char*>(in_view.buf), static_cast<size_t>(in_view.len),
                                  static_cast<char*>(out_view.buf), static_cast<size_t>(out_view.len)};
        // Set by another thread while this one runs.
        const std::atomic_ref<char> cancel(*static_cast<char*>(cancel_view.buf));
        std::vector<icv_py::WholeFileOutcome> outcomes;
        outcomes.reserve(files.size());
        const auto run = [&] {
            for (const icv_py::WholeFile& file : files) {
                if (cancel.load(std::memory_order_relaxed) != 0) return;
                outcomes.push_back(icv_py::convert_whole_file(self->cv, file, buffers));
            }
        };
        if (run_in_turn(self, kUnlockedFrom, run)) result = outcome_list(outcomes);
    }
    for (PyObject* path : owned) Py_DECREF(path);
    PyBuffer_Release(&in_view);
    PyBuffer_Release(&out_view);
    PyBuffer_Release(&cancel_view);
    return result;
}

void close_conversion(Conversion* self) {
    if (self->cv != nullptr) icv_close(self->cv);
    self->cv = nullptr;
}

PyObject* conversion_close(Conversion* self, PyObject*) {
    const Turn turn(self);
    close_conversion(self);
    Py_RETURN_NONE;
}

int conversion_init(Conversion* self, PyObject* args, PyObject* kwargs) {
    static const char* kNames[] = {"source", "target", "flags", nullptr};
    const char* from = nullptr;
    const char* to = nullptr;
    int flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss|i", const_cast<char**>(kNames), &from, &to, &flags))
        return -1;
    int code = ICV_OK;
    bool opened = false;
    {
        const Turn turn(self);
        close_conversion(self);
        self->cv = icv_open(from, to, module_dir_path(), flags, &code);
        self->flags = flags;
        opened = self->cv != nullptr;
    }
    if (!opened) {
        PyErr_Format(PyExc_LookupError, "cannot open %s to %s: %s", from, to, icv_strerror(code));
        return -1;
    }
    return 0;
}

PyObject* conversion_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    auto* self = reinterpret_cast<Conversion*>(alloc(type, 0));
    if (self == nullptr) return nullptr;
    self->turn = new (std::nothrow) std::mutex;
    if (self->turn == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject*>(self);
}

void conversion_dealloc(Conversion* self) {
    PyTypeObject* type = Py_TYPE(self);
    close_conversion(self);
    delete self->turn;
    type->tp_free(reinterpret_cast<PyObject*>(self));
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyObject* conversion_flags(Conversion* self, void*) {
    return PyLong_FromLong(self->flags);
}

PyMethodDef kConversionMethods[] = {
    {"encode", reinterpret_cast<PyCFunction>(conversion_encode), METH_VARARGS,
     "encode(text, start, locate) -> (bytes, stop, problem, length)"},
    {"decode", reinterpret_cast<PyCFunction>(conversion_decode), METH_VARARGS,
     "decode(data, start, final) -> (str, stop, problem, length)"},
    {"convert", reinterpret_cast<PyCFunction>(conversion_convert), METH_VARARGS,
     "convert(data, start, final) -> (bytes, stop, problem, length)"},
    {"flush", reinterpret_cast<PyCFunction>(conversion_flush), METH_NOARGS,
     "flush() -> bytes held by the state, which returns to its initial state"},
    {"reset", reinterpret_cast<PyCFunction>(conversion_reset), METH_NOARGS,
     "reset(): drop what the state holds"},
    {"close", reinterpret_cast<PyCFunction>(conversion_close), METH_NOARGS, "close(): end the conversion"},
    {"convert_file", reinterpret_cast<PyCFunction>(conversion_convert_file), METH_VARARGS,
     "convert_file(in_fd, out_fd, in_buffer, out_buffer) -> (bytes_in, bytes_out, non_identical, stop, "
     "offset, "
     "error, write_error)"},
    {"convert_files", reinterpret_cast<PyCFunction>(conversion_convert_files), METH_VARARGS,
     "convert_files(batch, in_buffer, out_buffer, cancel) -> [(stop, offset, error), ...]"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kConversionGetSet[] = {
    {"flags", reinterpret_cast<getter>(conversion_flags), nullptr, "the behaviour flags it was opened with",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kConversionSlots[] = {
    {Py_tp_doc, const_cast<char*>("Conversion(source, target, flags=0): an open conversion")},
    {Py_tp_new, reinterpret_cast<void*>(conversion_new)},
    {Py_tp_init, reinterpret_cast<void*>(conversion_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(conversion_dealloc)},
    {Py_tp_methods, kConversionMethods},
    {Py_tp_getset, kConversionGetSet},
    {0, nullptr},
};

PyType_Spec kConversionSpec = {"icv._icv.Conversion", sizeof(Conversion), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kConversionSlots};

// The incremental decoder of the codec. Each piece, behind the bytes of a
// character that the piece before cut, is decoded in one call that keeps the
// interpreter lock from taking the piece to keeping what it cuts. A text
// layer hands its pieces on in the order it reads them, with no Python code
// between, so threads reading one file cannot come between a piece and the
// state it leaves, as with Python's own codecs. The subclass in Python gives
// conversion_for(errors), called when errors is set, and resolve(data, final),
// called for a piece with a problem the error handler has to decide on.
struct Decoder {
    PyObject_HEAD PyObject* conversion;  // a Conversion to UCS-4BE, or null before errors is set
    PyObject* errors;                    // the error handler's name
    PyObject* pending;                   // bytes: a character cut by the end of the last piece
};

PyTypeObject* conversion_type = nullptr;

// The text of a piece with a problem, as the subclass's resolve() decides it
// on `data`, and the bytes of `data` it consumed. A handler that replaced the
// input may have consumed past its end: then there is nothing left to keep.
PyObject* resolve_piece(Decoder* self, PyObject* data, bool final_piece, size_t& used) {
    PyObject* result = PyObject_CallMethod(reinterpret_cast<PyObject*>(self), "resolve", "Oi", data,
                                           static_cast<int>(final_piece));
    if (result == nullptr) return nullptr;
    PyObject* text = nullptr;
    Py_ssize_t consumed = 0;
    if (!PyArg_ParseTuple(result, "Un:resolve", &text, &consumed)) {
        Py_DECREF(result);
        return nullptr;
    }
    Py_INCREF(text);
    Py_DECREF(result);
    const Py_ssize_t size = PyBytes_GET_SIZE(data);
    used = static_cast<size_t>(consumed < 0 ? 0 : consumed > size ? size : consumed);
    return text;
}

// Keeps in[used, n) for the next piece and gives `text`.
PyObject* keep_rest(Decoder* self, PyObject* text, const char* in, size_t n, size_t used) {
    if (text == nullptr) return nullptr;
    PyObject* rest = PyBytes_FromStringAndSize(in + used, static_cast<Py_ssize_t>(n - used));
    if (rest == nullptr) {
        Py_DECREF(text);
        return nullptr;
    }
    Py_SETREF(self->pending, rest);
    return text;
}

PyObject* decode_piece(Decoder* self, const char* piece, size_t piece_len, bool final_piece) {
    if (self->conversion == nullptr) {
        PyErr_SetString(PyExc_ValueError, "decoder has no conversion");
        return nullptr;
    }
    // The held bytes in front of the piece; the piece itself when none are held.
    const char* in = piece;
    size_t n = piece_len;
    std::vector<char> joined;
    const Py_ssize_t held = PyBytes_GET_SIZE(self->pending);
    if (held > 0) {
        joined.assign(PyBytes_AS_STRING(self->pending), PyBytes_AS_STRING(self->pending) + held);
        joined.insert(joined.end(), piece, piece + piece_len);
        in = joined.data();
        n = joined.size();
    }
    auto* conv = reinterpret_cast<Conversion*>(self->conversion);
    std::vector<char> out;
    Stop s{};
    // Never without the interpreter lock, however large the piece (taken as
    // a small input): the text layer's own state is only safe while it holds
    // the lock.
    if (!run_in_turn(conv, 0, [&] { s = bytes_run(conv, in, 0, n, final_piece, out); })) return nullptr;
    if (report_module_error(s)) return nullptr;
    if (s.problem == kNone) return keep_rest(self, ucs4be_to_str(out), in, n, s.pos);
    // The handler's Python code may change the caller's buffer: the rest is
    // kept from the copy it was given.
    PyObject* data = PyBytes_FromStringAndSize(in, static_cast<Py_ssize_t>(n));
    if (data == nullptr) return nullptr;
    size_t used = 0;
    PyObject* resolved = resolve_piece(self, data, final_piece, used);
    PyObject* text = keep_rest(self, resolved, PyBytes_AS_STRING(data), n, used);
    Py_DECREF(data);
    return text;
}

// decode(input, final=False) -> str
PyObject* decoder_decode(Decoder* self, PyObject* args, PyObject* kwargs) {
    static const char* kNames[] = {"input", "final", nullptr};
    Py_buffer view;
    int final_piece = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|p:decode", const_cast<char**>(kNames), &view,
                                     &final_piece))
        return nullptr;
    PyObject* text = decode_piece(self, static_cast<const char*>(view.buf), static_cast<size_t>(view.len),
                                  final_piece != 0);
    PyBuffer_Release(&view);
    return text;
}

// getstate() -> (held bytes, 0)
PyObject* decoder_getstate(Decoder* self, PyObject*) {
    return Py_BuildValue("(Oi)", self->pending, 0);
}

// setstate((held bytes, flag)): the flag is always 0, as getstate() gives it.
PyObject* decoder_setstate(Decoder* self, PyObject* state) {
    Py_buffer view;
    int flag = 0;
    if (!PyTuple_Check(state)) return PyErr_Format(PyExc_TypeError, "state must be a tuple");
    if (!PyArg_ParseTuple(state, "y*i:setstate", &view, &flag)) return nullptr;
    PyObject* held = PyBytes_FromStringAndSize(static_cast<const char*>(view.buf), view.len);
    PyBuffer_Release(&view);
    if (held == nullptr) return nullptr;
    Py_SETREF(self->pending, held);
    Py_RETURN_NONE;
}

// reset(): drops the held bytes and the conversion's state.
PyObject* decoder_reset(Decoder* self, PyObject*) {
    PyObject* none_held = PyBytes_FromStringAndSize(nullptr, 0);
    if (none_held == nullptr) return nullptr;
    Py_SETREF(self->pending, none_held);
    if (self->conversion == nullptr) Py_RETURN_NONE;
    return conversion_reset(reinterpret_cast<Conversion*>(self->conversion), nullptr);
}

PyObject* decoder_errors(Decoder* self, void*) {
    return Py_NewRef(self->errors);
}

// Setting errors takes the conversion that carries it out from the subclass.
int decoder_set_errors(Decoder* self, PyObject* errors, void*) {
    if (errors == nullptr || !PyUnicode_Check(errors)) {
        PyErr_SetString(PyExc_TypeError, "errors must be a str");
        return -1;
    }
    PyObject* conv = PyObject_CallMethod(reinterpret_cast<PyObject*>(self), "conversion_for", "O", errors);
    if (conv == nullptr) return -1;
    if (!PyObject_TypeCheck(conv, conversion_type)) {
        Py_DECREF(conv);
        PyErr_SetString(PyExc_TypeError, "conversion_for() must return a Conversion");
        return -1;
    }
    Py_XSETREF(self->conversion, conv);
    Py_SETREF(self->errors, Py_NewRef(errors));
    return 0;
}

PyObject* decoder_conversion(Decoder* self, void*) {
    return Py_NewRef(self->conversion != nullptr ? self->conversion : Py_None);
}

PyObject* decoder_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    auto* self = reinterpret_cast<Decoder*>(alloc(type, 0));
    if (self == nullptr) return nullptr;
    self->errors = PyUnicode_FromString("strict");
    self->pending = PyBytes_FromStringAndSize(nullptr, 0);
    if (self->errors == nullptr || self->pending == nullptr) {
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(self);
}

int decoder_traverse(Decoder* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(self->conversion);
    Py_VISIT(self->errors);
    Py_VISIT(self->pending);
    return 0;
}

int decoder_clear(Decoder* self) {
    Py_CLEAR(self->conversion);
    Py_CLEAR(self->errors);
    Py_CLEAR(self->pending);
    return 0;
}

void decoder_dealloc(Decoder* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    decoder_clear(self);
    type->tp_free(reinterpret_cast<PyObject*>(self));
    Py_DECREF(type);
}

PyMethodDef kDecoderMethods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder_decode)),
     METH_VARARGS | METH_KEYWORDS, "decode(input, final=False) -> str"},
    {"getstate", reinterpret_cast<PyCFunction>(decoder_getstate), METH_NOARGS,
     "getstate() -> (held bytes, 0)"},
    {"setstate", reinterpret_cast<PyCFunction>(decoder_setstate), METH_O, "setstate((held bytes, 0))"},
    {"reset", reinterpret_cast<PyCFunction>(decoder_reset), METH_NOARGS, "reset(): drop what is held"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kDecoderGetSet[] = {
    {"errors", reinterpret_cast<getter>(decoder_errors), reinterpret_cast<setter>(decoder_set_errors),
     "the error handler's name", nullptr},
    {"conversion", reinterpret_cast<getter>(decoder_conversion), nullptr, "the conversion it decodes with",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kDecoderSlots[] = {
    {Py_tp_doc, const_cast<char*>("Decoder(): the base of the codec's incremental decoder")},
    {Py_tp_new, reinterpret_cast<void*>(decoder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(decoder_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(decoder_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(decoder_clear)},
    {Py_tp_methods, kDecoderMethods},
    {Py_tp_getset, kDecoderGetSet},
    {0, nullptr},
};

PyType_Spec kDecoderSpec = {"icv._icv.Decoder", sizeof(Decoder), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kDecoderSlots};

PyObject* module_dir(PyObject*, PyObject*) {
    const char* dir = module_dir_path();
    return PyUnicode_DecodeFSDefault(dir != nullptr ? dir : icv_default_module_dir());
}

// The UCS-4 reader's own rule, for the error handlers that escape text the
// modules never saw: any value past 32 bits is beyond 31 bits too.
PyObject* is_illegal_ucs4(PyObject*, PyObject* arg) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(arg);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return nullptr;
    return PyBool_FromLong(value > UINT32_MAX || ucs4_is_illegal(static_cast<uint32_t>(value)));
}

PyMethodDef kModuleMethods[] = {
    {"module_dir", module_dir, METH_NOARGS, "module_dir() -> the folder the modules are loaded from"},
    {"one_shot_encoder", icv_py::one_shot_encoder, METH_VARARGS,
     "one_shot_encoder(name, text_flags, fallback) -> encode(input, errors='strict') -> (bytes, consumed)"},
    {"one_shot_decoder", icv_py::one_shot_decoder, METH_VARARGS,
     "one_shot_decoder(name, fallback) -> decode(input, errors='strict') -> (str, consumed)"},
    {"is_illegal_ucs4", is_illegal_ucs4, METH_O,
     "is_illegal_ucs4(value) -> whether the UCS-4 reader refuses the value as illegal input"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "icv._icv",
    "Conversions through the project's iconv modules.",
    -1,
    kModuleMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__icv(void) {
    PyObject* m = PyModule_Create(&kModule);
    if (m == nullptr) return nullptr;
    PyObject* type = PyType_FromSpec(&kConversionSpec);
    if (type == nullptr || PyModule_AddObject(m, "Conversion", type) < 0) {
        Py_XDECREF(type);
        Py_DECREF(m);
        return nullptr;
    }
    conversion_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));  // kept for the process's life
    PyObject* decoder = PyType_FromSpec(&kDecoderSpec);
    if (decoder == nullptr || PyModule_AddObject(m, "Decoder", decoder) < 0) {
        Py_XDECREF(decoder);
        Py_DECREF(m);
        return nullptr;
    }
    const struct {
        const char* name;
        long value;
    } kConstants[] = {
        {"BEH_DISCARD_ILLEGAL", ICV_BEH_DISCARD_ILLEGAL},
        {"BEH_REPLACE_INVALID", ICV_BEH_REPLACE_INVALID},
        {"BEH_HEX_ILLEGAL", ICV_BEH_HEX_ILLEGAL},
        {"BEH_UNHEX_ILLEGAL", ICV_BEH_UNHEX_ILLEGAL},
        {"BEH_DISCARD_NON_ID", ICV_BEH_DISCARD_NON_ID},
        {"BEH_HEX_NON_ID", ICV_BEH_HEX_NON_ID},
        {"BEH_UNHEX_NON_ID", ICV_BEH_UNHEX_NON_ID},
        {"BEH_TRANSLIT", ICV_BEH_TRANSLIT},
        {"BEH_CJK_EXT_A", BEH_CJK_EXT_A},
        {"ILLEGAL", kIllegal},
        {"NON_IDENTICAL", kNonIdentical},
        {"INCOMPLETE", kIncomplete},
    };
    PyObject* reasons =
        Py_BuildValue("{isisis}", kIllegal, icv_py::reason_of(kIllegal), kNonIdentical,
                      icv_py::reason_of(kNonIdentical), kIncomplete, icv_py::reason_of(kIncomplete));
    if (reasons == nullptr || PyModule_AddObject(m, "REASONS", reasons) < 0) {
        Py_XDECREF(reasons);
        Py_DECREF(m);
        return nullptr;
    }
    PyObject* engine_handlers = icv_py::engine_handler_flags();
    if (engine_handlers == nullptr || PyModule_AddObject(m, "ENGINE_HANDLERS", engine_handlers) < 0) {
        Py_XDECREF(engine_handlers);
        Py_DECREF(m);
        return nullptr;
    }
    for (const auto& c : kConstants) {
        if (PyModule_AddIntConstant(m, c.name, c.value) < 0) {
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
