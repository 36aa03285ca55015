// The codec's one-shot encode and decode. A call takes a ready conversion
// (opened once, kept between calls), sizes its output once from its input,
// reads the str's own storage window by window, and decodes straight into
// the str it returns. At a problem it carries out the caller's handler when
// it is one of Python's built-in ones; any other goes to the Python side.
#include "python/str_codec.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace icv_py {

// The folder the modules are loaded from: the build tree's, or for a
// package that pip built (and put wherever it installs) the folder
// "modules" beside this extension; else (nullptr) the framework's default.
const char* module_dir_path() {
#ifdef ICV_PY_MODULES_BESIDE
    static const std::string beside = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&module_dir_path), &info) == 0 || info.dli_fname == nullptr)
            return std::string();
        char* const self = realpath(info.dli_fname, nullptr);  // the loader may have a relative path
        if (self == nullptr) return std::string();
        const std::string path = self;
        std::free(self);
        return path.substr(0, path.rfind('/') + 1) + "modules";
    }();
    return beside.empty() ? nullptr : beside.c_str();
#else
    return ICV_PY_MODULE_DIR;
#endif
}

Problem stopped_at(icv_conv* cv, size_t& bytes) {
    int reason = 0;
    int length = 0;
    icv_iconvctl(cv, ICV_CTL_GET_STOP_REASON, &reason);
    icv_iconvctl(cv, ICV_CTL_GET_STOP_LENGTH, &length);
    bytes = length > 0 ? static_cast<size_t>(length) : 1;
    return reason == ICV_STOP_NON_IDENTICAL ? kNonIdentical : kIllegal;
}

namespace {

constexpr const char* kText = "UCS-4BE";
constexpr const char* kBytes = "JOHAP92";

// Characters a window: its UCS-4BE copy stays in the first cache level.
constexpr size_t kWindow = 2048;

enum class Handler {
    strict,
    ignore,
    replace,
    backslashreplace,
    xmlcharrefreplace,
    namereplace,
    surrogateescape,
    surrogatepass,
    other,  // a handler of the Python side or the user's own
};

Handler handler_named(const char* name) {
    static constexpr struct {
        const char* name;
        Handler handler;
    } kHandlers[] = {
        {"strict", Handler::strict},
        {"ignore", Handler::ignore},
        {"replace", Handler::replace},
        {"backslashreplace", Handler::backslashreplace},
        {"xmlcharrefreplace", Handler::xmlcharrefreplace},
        {"namereplace", Handler::namereplace},
        {"surrogateescape", Handler::surrogateescape},
        {"surrogatepass", Handler::surrogatepass},
    };
    for (const auto& h : kHandlers)
        if (std::strcmp(name, h.name) == 0) return h.handler;
    return Handler::other;
}

constexpr int kIgnoreFlags = ICV_BEH_DISCARD_ILLEGAL | ICV_BEH_DISCARD_NON_ID;
constexpr int kReplaceFlags = ICV_BEH_REPLACE_INVALID;

// The module flags that let the module carry out an encode handler: the
// two it has as behaviours, every other one deciding at each stop.
int encode_flags(Handler handler) {
    switch (handler) {
        case Handler::ignore: return kIgnoreFlags;
        case Handler::replace: return kReplaceFlags;
        default: return ICV_BEH_STOP_NON_ID;
    }
}

// Ready conversions, one idle one for each pair and flags. Taken and given
// back with the interpreter lock held, so that a conversion belongs to one
// call at a time; a call that finds none idle opens its own.
struct ReadySlot {
    const char* from;
    const char* to;
    int flags;
    icv_conv* idle;
};
constexpr size_t kReadySlots = 16;
ReadySlot ready_slots[kReadySlots];
size_t ready_used = 0;

ReadySlot* slot_for(const char* from, const char* to, int flags) {
    for (size_t i = 0; i < ready_used; ++i) {
        ReadySlot& s = ready_slots[i];
        if (s.from == from && s.to == to && s.flags == flags) return &s;
    }
    if (ready_used == kReadySlots) return nullptr;
    ready_slots[ready_used] = {from, to, flags, nullptr};
    return &ready_slots[ready_used++];
}

class ReadyConversion {
   public:
    ReadyConversion(const char* from, const char* to, int flags) : slot_(slot_for(from, to, flags)) {
        if (slot_ != nullptr && slot_->idle != nullptr) {
            cv = slot_->idle;
            slot_->idle = nullptr;
            return;
        }
        int code = ICV_OK;
        cv = icv_open(from, to, module_dir_path(), flags, &code);
        if (cv == nullptr)
            PyErr_Format(PyExc_LookupError, "cannot open %s to %s: %s", from, to, icv_strerror(code));
    }
    ~ReadyConversion() {
        if (cv == nullptr) return;
        if (slot_ == nullptr || slot_->idle != nullptr) {
            icv_close(cv);
            return;
        }
        icv_iconv(cv, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        slot_->idle = cv;
    }
    ReadyConversion(const ReadyConversion&) = delete;
    ReadyConversion& operator=(const ReadyConversion&) = delete;

    icv_conv* cv = nullptr;

   private:
    ReadySlot* slot_;
};

struct Call {
    size_t result;
    int err;
    size_t consumed;
    size_t written;
};

// One module call over in[0, len) into out[0, room), without the
// interpreter lock for a large input.
Call convert(icv_conv* cv, const char* in, size_t len, char* out, size_t room, bool unlocked) {
    char* ip = const_cast<char*>(in);
    size_t in_left = len;
    char* op = out;
    size_t out_left = room;
    size_t r = 0;
    int err = 0;
    if (unlocked) {
        Py_BEGIN_ALLOW_THREADS errno = 0;
        r = icv_iconv(cv, &ip, &in_left, &op, &out_left);
        err = errno;
        Py_END_ALLOW_THREADS
    } else {
        errno = 0;
        r = icv_iconv(cv, &ip, &in_left, &op, &out_left);
        err = errno;
    }
    return {r, r == static_cast<size_t>(-1) ? err : 0, len - in_left, room - out_left};
}

constexpr size_t kFailed = static_cast<size_t>(-1);

// Output up to this size is written on the stack and copied into its
// object once: a short call makes one allocation.
constexpr size_t kSmallOutput = 512;

// What a sink of `capacity` grows to when it must hold `needed`: at least
// twice as much, so that replacements outgrowing it cost few copies.
constexpr size_t grown_capacity(size_t needed, size_t capacity) {
    return needed > 2 * capacity ? needed : 2 * capacity;
}

// The bytes an encode writes, sized once from the input and grown only
// when replacements outgrow it.
class ByteSink {
   public:
    explicit ByteSink(size_t capacity) : capacity_(capacity) {
        if (capacity <= kSmallOutput) {
            capacity_ = kSmallOutput;
            return;
        }
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
    }
    ~ByteSink() { Py_XDECREF(bytes_); }
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    bool ok() const { return bytes_ != nullptr || capacity_ == kSmallOutput; }
    bool reserve(size_t more) {
        if (used_ + more <= capacity_) return true;
        const size_t grown = grown_capacity(used_ + more, capacity_);
        if (bytes_ == nullptr) {
            bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(grown));
            if (bytes_ == nullptr) return false;
            std::memcpy(PyBytes_AS_STRING(bytes_), small_, used_);
        } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(grown)) < 0) {
            return false;
        }
        capacity_ = grown;
        return true;
    }
    char* end() { return (bytes_ == nullptr ? small_ : PyBytes_AS_STRING(bytes_)) + used_; }
    size_t room() const { return capacity_ - used_; }
    void wrote(size_t n) { used_ += n; }
    bool append(const char* s, size_t n) {
        if (!reserve(n)) return false;
        std::memcpy(end(), s, n);
        used_ += n;
        return true;
    }
    PyObject* finish() {
        if (bytes_ == nullptr) return PyBytes_FromStringAndSize(small_, static_cast<Py_ssize_t>(used_));
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(used_)) < 0) return nullptr;
        PyObject* done = bytes_;
        bytes_ = nullptr;
        return done;
    }

   private:
    PyObject* bytes_ = nullptr;  // none while the output fits small_
    size_t capacity_;
    size_t used_ = 0;
    char small_[kSmallOutput];
};

// Python's backslash escape of one character: \\xhh, \\uhhhh or \\Uhhhhhhhh.
size_t backslash_escape(Py_UCS4 c, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const size_t digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
    out[0] = '\\';
    out[1] = digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
    for (size_t i = 0; i < digits; ++i) out[2 + i] = kHex[(c >> (4 * (digits - 1 - i))) & 15];
    return 2 + digits;
}

// &#d; of one character.
size_t xml_reference(Py_UCS4 c, char* out) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + c % 10);
        c /= 10;
    } while (c != 0);
    out[0] = '&';
    out[1] = '#';
    for (size_t i = 0; i < n; ++i) out[2 + i] = digits[n - 1 - i];
    out[2 + n] = ';';
    return 3 + n;
}

// The name namereplace writes, from unicodedata as Python's handler takes
// it; an empty result for a character without a name.
bool append_name(ByteSink& sink, Py_UCS4 c, bool& named) {
    named = false;
    PyObject* unicodedata = PyImport_ImportModule("unicodedata");
    if (unicodedata == nullptr) return false;
    PyObject* name = PyObject_CallMethod(unicodedata, "name", "CO", static_cast<int>(c), Py_None);
    Py_DECREF(unicodedata);
    if (name == nullptr) return false;
    bool ok = true;
    if (name != Py_None) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
        ok = utf8 != nullptr && sink.append("\\N{", 3) && sink.append(utf8, static_cast<size_t>(size)) &&
             sink.append("}", 1);
        named = true;
    }
    Py_DECREF(name);
    return ok;
}

void raise_encode_error(const char* name, PyObject* text, size_t start, size_t end, Problem problem) {
    PyObject* exc =
        PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", name, text, static_cast<Py_ssize_t>(start),
                              static_cast<Py_ssize_t>(end), reason_of(problem));
    if (exc == nullptr) return;
    PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
    Py_DECREF(exc);
}

// Carries out `handler` on text[start, end) as Python's handler of that
// name would, its replacement written as JOHAP92, in which ASCII is itself.
// The position to go on from, or kFailed with the exception set.
size_t handle_encode(Handler handler, const char* name, PyObject* text, size_t start, size_t end,
                     Problem problem, ByteSink& sink) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    char escape[32];
    for (size_t i = start; i < end; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        bool ok = true;
        switch (handler) {
            case Handler::ignore: break;
            case Handler::replace: ok = sink.append("?", 1); break;
            case Handler::backslashreplace: ok = sink.append(escape, backslash_escape(c, escape)); break;
            case Handler::xmlcharrefreplace: ok = sink.append(escape, xml_reference(c, escape)); break;
            case Handler::namereplace: {
                bool named = false;
                ok = append_name(sink, c, named) &&
                     (named || sink.append(escape, backslash_escape(c, escape)));
                break;
            }
            case Handler::surrogateescape:
                if (c < 0xDC80 || c > 0xDCFF) {
                    raise_encode_error(name, text, start, end, problem);
                    return kFailed;
                }
                escape[0] = static_cast<char>(c - 0xDC00);
                ok = sink.append(escape, 1);
                break;
            default: raise_encode_error(name, text, start, end, problem); return kFailed;
        }
        if (!ok) return kFailed;
    }
    return end;
}

bool is_ascii(const unsigned char* p, size_t n) {
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i) any |= p[i];
    return any < 0x80;
}

PyObject* result_pair(PyObject* converted, Py_ssize_t consumed) {
    if (converted == nullptr) return nullptr;
    PyObject* count = PyLong_FromSsize_t(consumed);
    PyObject* pair = count == nullptr ? nullptr : PyTuple_New(2);
    if (pair == nullptr) {
        Py_DECREF(converted);
        Py_XDECREF(count);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, converted);
    PyTuple_SET_ITEM(pair, 1, count);
    return pair;
}

PyObject* call_fallback(PyObject* fallback, PyObject* input, const char* errors) {
    return PyObject_CallFunction(fallback, "Os", input, errors);
}

PyObject* encode_text(const char* name, int text_flags, PyObject* text, Handler handler) {
    const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    // ASCII is its own code: the str's bytes are the result.
    if (PyUnicode_IS_ASCII(text))
        return PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(n));
    ReadyConversion conv(kText, kBytes, text_flags | encode_flags(handler));
    if (conv.cv == nullptr) return nullptr;
    // Two bytes are the widest code.
    ByteSink sink(2 * n);
    if (!sink.ok()) return nullptr;
    const bool unlocked = n >= kUnlockedFrom;
    unsigned char window[4 * kWindow];
    size_t pos = 0;
    while (pos < n) {
        const size_t len = fill_ucs4be(kind, data, pos, kWindow < n - pos ? kWindow : n - pos, window);
        if (len == 0) {
            pos = handle_encode(handler, name, text, pos, pos + 1, kNonIdentical, sink);
            if (pos == kFailed) return nullptr;
            continue;
        }
        // The window's characters converted or handled; a problem is handled
        // in it and the module goes on behind it, the window filled once.
        size_t done = 0;
        while (done < len) {
            if (!sink.reserve(2 * (len - done) + kWidestChar)) return nullptr;
            const Call r = convert(conv.cv, reinterpret_cast<const char*>(window + 4 * done),
                                   4 * (len - done), sink.end(), sink.room(), unlocked);
            done += r.consumed / 4;
            sink.wrote(r.written);
            if (r.result != kFailed) continue;
            if (r.err == E2BIG) {
                if (!sink.reserve(sink.room() + kWidestChar)) return nullptr;
                continue;
            }
            if (r.err != EILSEQ) {
                errno = r.err;
                PyErr_SetFromErrno(PyExc_OSError);
                return nullptr;
            }
            size_t bytes = 0;
            const Problem problem = stopped_at(conv.cv, bytes);
            const size_t length = bytes < 4 ? 1 : bytes / 4;
            const size_t end = done + length > len ? len : done + length;
            if (handle_encode(handler, name, text, pos + done, pos + end, problem, sink) == kFailed)
                return nullptr;
            done = end;
        }
        pos += len;
    }
    return sink.finish();
}

// The str a decode writes: two bytes a character, as every JOHAP92
// character and every replacement of a built-in handler is in the BMP, sized
// once from the input (a character takes at least a byte), then given the
// narrowest kind that holds it. A short one is written on the stack.
class CharSink {
   public:
    explicit CharSink(size_t capacity) : capacity_(capacity) {
        if (capacity <= kSmallOutput) {
            capacity_ = kSmallOutput;
            return;
        }
        str_ = PyUnicode_New(static_cast<Py_ssize_t>(capacity), 0xFFFF);
    }
    ~CharSink() { Py_XDECREF(str_); }
    CharSink(const CharSink&) = delete;
    CharSink& operator=(const CharSink&) = delete;

    bool ok() const { return str_ != nullptr || capacity_ == kSmallOutput; }
    bool reserve(size_t more) {
        if (used_ + more <= capacity_) return true;
        const size_t grown = grown_capacity(used_ + more, capacity_);
        if (str_ == nullptr) {
            str_ = PyUnicode_New(static_cast<Py_ssize_t>(grown), 0xFFFF);
            if (str_ == nullptr) return false;
            std::memcpy(PyUnicode_2BYTE_DATA(str_), small_, 2 * used_);
        } else if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(grown)) < 0) {
            return false;
        }
        capacity_ = grown;
        return true;
    }
    // Appends `n` UCS-4BE characters, "?" as U+FFFD with `marks`; false when
    // one is past the BMP.
    bool append_ucs4be(const unsigned char* in, size_t n, bool marks) {
        Py_UCS2* out = data() + used_;
        uint32_t high = 0;
        Py_UCS2 widest = 0;
        const Py_UCS2 mark = marks ? '?' : 0xFFFF;  // 0xFFFF is no character the module writes
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* c = in + 4 * i;
            high |= uint32_t{c[0]} | c[1];
            auto u = static_cast<Py_UCS2>((c[2] << 8) | c[3]);
            u = u == mark ? 0xFFFD : u;
            widest = u > widest ? u : widest;
            out[i] = u;
        }
        used_ += n;
        widest_ = widest > widest_ ? widest : widest_;
        return high == 0;
    }
    bool append(Py_UCS2 c) {
        if (!reserve(1)) return false;
        data()[used_++] = c;
        widest_ = c > widest_ ? c : widest_;
        return true;
    }
    PyObject* finish() {
        if (str_ == nullptr || widest_ < 0x100)
            return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, data(), static_cast<Py_ssize_t>(used_));
        if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(used_)) < 0) return nullptr;
        PyObject* done = str_;
        str_ = nullptr;
        return done;
    }

   private:
    Py_UCS2* data() { return str_ == nullptr ? small_ : PyUnicode_2BYTE_DATA(str_); }

    PyObject* str_ = nullptr;  // none while the text fits small_
    size_t capacity_;
    size_t used_ = 0;
    Py_UCS2 widest_ = 0;
    Py_UCS2 small_[kSmallOutput];
};

void raise_decode_error(const char* name, PyObject* input, const char* in, size_t n, size_t start, size_t end,
                        Problem problem) {
    PyObject* bytes =
        PyBytes_Check(input) ? Py_NewRef(input) : PyBytes_FromStringAndSize(in, static_cast<Py_ssize_t>(n));
    if (bytes == nullptr) return;
    PyObject* exc =
        PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", name, bytes, static_cast<Py_ssize_t>(start),
                              static_cast<Py_ssize_t>(end), reason_of(problem));
    Py_DECREF(bytes);
    if (exc == nullptr) return;
    PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
    Py_DECREF(exc);
}

// Carries out `handler` on in[start, end) as Python's handler of that name
// would: the position to go on from, or kFailed with the exception set.
size_t handle_decode(Handler handler, const char* name, PyObject* input, const char* in, size_t n,
                     size_t start, size_t end, Problem problem, CharSink& sink) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    switch (handler) {
        case Handler::ignore: return end;
        case Handler::replace: return sink.append(0xFFFD) ? end : kFailed;
        case Handler::backslashreplace:
            for (size_t i = start; i < end; ++i) {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escape[4] = {'\\', 'x', kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
                for (const char e : escape)
                    if (!sink.append(static_cast<Py_UCS2>(e))) return kFailed;
            }
            return end;
        case Handler::surrogateescape: {
            // At most four bytes a call, as Python's handler takes them.
            size_t i = start;
            for (; i < end && i - start < 4 && bytes[i] >= 0x80; ++i)
                if (!sink.append(static_cast<Py_UCS2>(0xDC00 + bytes[i]))) return kFailed;
            if (i > start) return i;
            break;
        }
        default: break;
    }
    raise_decode_error(name, input, in, n, start, end, problem);
    return kFailed;
}

// The decoded text, or nullptr with an exception set; `beyond_bmp` when
// the module wrote a character this sink cannot hold.
PyObject* decode_bytes(const char* name, PyObject* input, const char* in, size_t n, Handler handler,
                       bool& beyond_bmp) {
    beyond_bmp = false;
    if (is_ascii(reinterpret_cast<const unsigned char*>(in), n))
        return PyUnicode_DecodeASCII(in, static_cast<Py_ssize_t>(n), nullptr);
    // "replace" by the module, which writes "?" for each sequence that makes
    // no character, when no "?" of the input can be among them.
    const bool marks = handler == Handler::replace && std::memchr(in, '?', n) == nullptr;
    const int flags = handler == Handler::ignore ? kIgnoreFlags : marks ? kReplaceFlags : 0;
    ReadyConversion conv(kBytes, kText, flags);
    if (conv.cv == nullptr) return nullptr;
    CharSink sink(n);
    if (!sink.ok()) return nullptr;
    const bool unlocked = n >= kUnlockedFrom;
    unsigned char window[4 * kWindow + kWidestChar];
    size_t pos = 0;
    while (pos < n) {
        const size_t len = kWindow < n - pos ? kWindow : n - pos;
        const Call r =
            convert(conv.cv, in + pos, len, reinterpret_cast<char*>(window), sizeof window, unlocked);
        pos += r.consumed;
        if (!sink.reserve(r.written / 4)) return nullptr;
        if (!sink.append_ucs4be(window, r.written / 4, marks)) {
            beyond_bmp = true;
            return nullptr;
        }
        if (r.result != kFailed) continue;
        if (r.err == E2BIG && r.consumed > 0) continue;
        Problem problem = kIncomplete;
        size_t length = n - pos;
        if (r.err == EINVAL) {
            if (pos + (len - r.consumed) < n) continue;  // the window, not the input, cut it
        } else if (r.err == EILSEQ) {
            problem = stopped_at(conv.cv, length);
        } else {
            errno = r.err;
            return PyErr_SetFromErrno(PyExc_OSError);
        }
        pos = handle_decode(handler, name, input, in, n, pos, pos + length > n ? n : pos + length, problem,
                            sink);
        if (pos == kFailed) return nullptr;
    }
    return sink.finish();
}

// The state of one codec function: its name, the flags its encoder adds,
// and the Python function for the other handlers.
struct CodecSelf {
    const char* name;
    int text_flags;
    PyObject* fallback;
};

bool unpack_self(PyObject* self, CodecSelf& out) {
    PyObject* name = PyTuple_GET_ITEM(self, 0);
    out.name = PyUnicode_AsUTF8(name);
    out.text_flags = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(self, 1)));
    out.fallback = PyTuple_GET_ITEM(self, 2);
    return out.name != nullptr && !PyErr_Occurred();
}

// The arguments (input, errors="strict") of a codec function, by position
// or by name; errors None is "strict".
bool codec_arguments(const char* what, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject*& input, const char*& errors) {
    PyObject* given[2] = {nargs > 0 ? args[0] : nullptr, nargs > 1 ? args[1] : nullptr};
    const Py_ssize_t named = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 2 arguments (%zd given)", what, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < named; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        const int slot = PyUnicode_CompareWithASCIIString(key, "input") == 0    ? 0
                         : PyUnicode_CompareWithASCIIString(key, "errors") == 0 ? 1
                                                                                : -1;
        if (slot < 0 || given[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected or repeated argument '%U'", what, key);
            return false;
        }
        given[slot] = args[nargs + i];
    }
    if (given[0] == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() missing required argument 'input'", what);
        return false;
    }
    input = given[0];
    errors = "strict";
    if (given[1] == nullptr || given[1] == Py_None) return true;
    if (!PyUnicode_Check(given[1])) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'errors' must be str or None", what);
        return false;
    }
    errors = PyUnicode_AsUTF8(given[1]);
    return errors != nullptr;
}

PyObject* codec_encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* text = nullptr;
    const char* errors = nullptr;
    CodecSelf codec{};
    if (!codec_arguments("encode", args, nargs, kwnames, text, errors) || !unpack_self(self, codec))
        return nullptr;
    const Handler handler = handler_named(errors);
    if (handler == Handler::other || !PyUnicode_Check(text))
        return call_fallback(codec.fallback, text, errors);
    return result_pair(encode_text(codec.name, codec.text_flags, text, handler), PyUnicode_GET_LENGTH(text));
}

PyObject* codec_decode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* input = nullptr;
    const char* errors = nullptr;
    CodecSelf codec{};
    if (!codec_arguments("decode", args, nargs, kwnames, input, errors) || !unpack_self(self, codec))
        return nullptr;
    const Handler handler = handler_named(errors);
    // Python's xmlcharrefreplace and namereplace refuse a decode error: their
    // own words for it come from them.
    const bool built_in =
        handler != Handler::other && handler != Handler::xmlcharrefreplace && handler != Handler::namereplace;
    Py_buffer view;
    if (!built_in || PyObject_GetBuffer(input, &view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        return call_fallback(codec.fallback, input, errors);
    }
    bool beyond_bmp = false;
    PyObject* text = decode_bytes(codec.name, input, static_cast<const char*>(view.buf),
                                  static_cast<size_t>(view.len), handler, beyond_bmp);
    const Py_ssize_t consumed = view.len;
    PyBuffer_Release(&view);
    if (beyond_bmp) return call_fallback(codec.fallback, input, errors);
    return result_pair(text, consumed);
}

PyMethodDef kEncodeDef = {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(codec_encode)),
                          METH_FASTCALL | METH_KEYWORDS,
                          "encode(input, errors='strict') -> (bytes, consumed)"};
PyMethodDef kDecodeDef = {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(codec_decode)),
                          METH_FASTCALL | METH_KEYWORDS, "decode(input, errors='strict') -> (str, consumed)"};

PyObject* codec_function(PyMethodDef* def, PyObject* name, long text_flags, PyObject* fallback) {
    if (!PyCallable_Check(fallback)) return PyErr_Format(PyExc_TypeError, "fallback must be callable");
    PyObject* self = Py_BuildValue("(OlO)", name, text_flags, fallback);
    if (self == nullptr) return nullptr;
    PyObject* function = PyCFunction_New(def, self);
    Py_DECREF(self);
    return function;
}

}  // namespace

PyObject* one_shot_encoder(PyObject*, PyObject* args) {
    PyObject* name = nullptr;
    long text_flags = 0;
    PyObject* fallback = nullptr;
    if (!PyArg_ParseTuple(args, "UlO:one_shot_encoder", &name, &text_flags, &fallback)) return nullptr;
    return codec_function(&kEncodeDef, name, text_flags, fallback);
}

PyObject* one_shot_decoder(PyObject*, PyObject* args) {
    PyObject* name = nullptr;
    PyObject* fallback = nullptr;
    if (!PyArg_ParseTuple(args, "UO:one_shot_decoder", &name, &fallback)) return nullptr;
    return codec_function(&kDecodeDef, name, 0, fallback);
}

PyObject* engine_handler_flags() {
    return Py_BuildValue("{s(ii)s(ii)}", "ignore", kIgnoreFlags, kIgnoreFlags, "replace", kReplaceFlags,
                         kReplaceFlags);
}

}  // namespace icv_py
