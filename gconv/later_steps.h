// The steps after a first step of the C library's conversion chain, run by
// the library's own iconv() on a view of the descriptor.
//
// The library stores the later steps' functions mangled, and demangles them
// only inside itself. Rather than learn its mangling, the first step builds a
// descriptor of its own that holds just the later steps and hands that to
// iconv(): the library then calls them exactly as for any descriptor. This
// relies on the layout that <gconv.h> publishes: an iconv_t is a
// struct __gconv_info, whose step data follow its step count and steps, the
// first step's data being the `data` that the step is called with. Whatever
// does not match (this step not first, the last flag not where it belongs,
// more steps than the view holds) is refused with a bad descriptor, before
// anything is called.
#ifndef ICV_GCONV_LATER_STEPS_H
#define ICV_GCONV_LATER_STEPS_H

#include <gconv.h>
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

// Where the step data sit in a descriptor. A test build moves it on purpose,
// so that a layout that is not the expected one is shown to be refused.
#ifndef ICV_GCONV_DATA_OFFSET_SHIFT
#define ICV_GCONV_DATA_OFFSET_SHIFT 0
#endif

class LaterSteps {
   public:
    // Finds the descriptor that `data` belongs to; false if it is not a
    // chain with `step` first and the last flag on its last step only.
    bool find(const struct __gconv_step* step, struct __gconv_step_data* data) {
        const auto* cd =
            reinterpret_cast<const __gconv_info*>(reinterpret_cast<const unsigned char*>(data) - kDataOffset);
        if (cd->__steps != step || cd->__nsteps < 2 || cd->__nsteps > kMaxLater + 1) return false;
        const size_t count = cd->__nsteps - 1;
        for (size_t i = 0; i < count; ++i)
            if ((data[i].__flags & __GCONV_IS_LAST) != 0) return false;
        if ((data[count].__flags & __GCONV_IS_LAST) == 0) return false;
        original_ = data + 1;
        count_ = count;
        view()->__nsteps = count;
        view()->__steps = cd->__steps + 1;
        return true;
    }

    // The later steps convert [begin, end) into the caller's buffer;
    // `*taken` is where they stopped. Returns the gconv status they ended
    // with; what they converted irreversibly is added to `*irreversible`
    // when the call succeeds (otherwise iconv(3) reports no count).
    int convert(const unsigned char* begin, const unsigned char* end, const unsigned char** taken,
                size_t* irreversible) {
        refresh();
        __gconv_step_data& last = original_[count_ - 1];
        char* in = const_cast<char*>(reinterpret_cast<const char*>(begin));
        size_t in_left = static_cast<size_t>(end - begin);
        char* out = reinterpret_cast<char*>(last.__outbuf);
        size_t room = static_cast<size_t>(last.__outbufend - last.__outbuf);
        const size_t result = iconv(view(), &in, &in_left, &out, &room);
        const int error = errno;
        write_back();
        *taken = reinterpret_cast<const unsigned char*>(in);
        if (result != static_cast<size_t>(-1)) {
            if (irreversible != nullptr) *irreversible += result;
            return __GCONV_EMPTY_INPUT;
        }
        return status_of(error);
    }

    // Flush (1: write what ends the output, then reset) or reset (2).
    int flush(int do_flush) {
        refresh();
        __gconv_step_data& last = original_[count_ - 1];
        size_t result;
        if (do_flush == 1 && last.__outbuf != nullptr) {
            char* out = reinterpret_cast<char*>(last.__outbuf);
            size_t room = static_cast<size_t>(last.__outbufend - last.__outbuf);
            result = iconv(view(), nullptr, nullptr, &out, &room);
        } else {
            result = iconv(view(), nullptr, nullptr, nullptr, nullptr);
        }
        const int error = errno;
        write_back();
        return result != static_cast<size_t>(-1) ? __GCONV_EMPTY_INPUT : status_of(error);
    }

   private:
    static constexpr size_t kMaxLater = 8;
    static constexpr size_t kDataOffset = offsetof(__gconv_info, __data) - ICV_GCONV_DATA_OFFSET_SHIFT;

    static int status_of(int error) {
        switch (error) {
            case E2BIG: return __GCONV_FULL_OUTPUT;
            case EILSEQ: return __GCONV_ILLEGAL_INPUT;
            case EINVAL: return __GCONV_INCOMPLETE_INPUT;
            default: return __GCONV_ILLEGAL_DESCRIPTOR;
        }
    }

    __gconv_info* view() { return reinterpret_cast<__gconv_info*>(storage_); }
    __gconv_step_data* view_data() {
        return reinterpret_cast<__gconv_step_data*>(storage_ + offsetof(__gconv_info, __data));
    }

    // The later steps' data as the descriptor has them now. Their state
    // pointers still lead to the descriptor's own states, which the steps
    // update in place.
    void refresh() { std::memcpy(view_data(), original_, count_ * sizeof(__gconv_step_data)); }

    // What iconv() moved: the caller's output position and the invocation
    // counters. Never the state copies, which nothing read.
    void write_back() {
        for (size_t i = 0; i < count_; ++i)
            original_[i].__invocation_counter = view_data()[i].__invocation_counter;
        __gconv_step_data& last = original_[count_ - 1];
        if (last.__outbuf != nullptr) last.__outbuf = view_data()[count_ - 1].__outbuf;
    }

    alignas(__gconv_info) alignas(
        __gconv_step_data) unsigned char storage_[offsetof(__gconv_info, __data) +
                                                  kMaxLater * sizeof(__gconv_step_data)];
    __gconv_step_data* original_ = nullptr;
    size_t count_ = 0;
};

#endif
