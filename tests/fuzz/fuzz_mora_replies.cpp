// SPDX-License-Identifier: MIT
// Fuzz target: every controller operation's reply parsing, from arbitrary
// reply text.
//
// The first input byte picks an operation of the interface, the next eight
// give its value arguments, and the rest, split at line feeds, are the
// controller's replies to its commands in turn (the last one again for any
// further command). The operation runs through the interface on the open
// session, its outputs in allocations of their exact size (the documented
// 16 bytes for the platform name and the firmware version), so that a write
// past one is reported by the address sanitizer. Invariants: the answer is
// a documented status code, and an operation that fails leaves its outputs
// as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "mora.h"
#include "mora_fuzz_line.h"
#include "mora_operations.h"

namespace {

void require(bool ok) {
    if (!ok)
        abort();
}

// The argument bytes, taken in turn; zeros once they run out.
struct Feed {
    const uint8_t* at;
    size_t left;
    void take(void* out, size_t n) {
        std::memset(out, 0, n);
        const size_t k = n < left ? n : left;
        std::memcpy(out, at, k);
        at += k;
        left -= k;
    }
};

// The outputs of one call, each an exact-size allocation filled with a
// pattern beforehand.
struct Outputs {
    struct Block {
        unsigned char* data;
        size_t size;
    };
    std::vector<Block> blocks;
    size_t text_size;  // the size of a char* output: 1 for a flag, more for a text

    void* make(size_t size) {
        auto* p = static_cast<unsigned char*>(malloc(size));
        std::memset(p, 0xA5, size);
        blocks.push_back({p, size});
        return p;
    }
    bool untouched() const {
        for (const Block& b : blocks)
            for (size_t i = 0; i < b.size; ++i)
                if (b.data[i] != 0xA5)
                    return false;
        return true;
    }
    ~Outputs() {
        for (const Block& b : blocks)
            free(b.data);
    }
};

// A value argument from the feed. An enumeration holds the values 0 to
// 0x7FFFFFFF in C++ (its widest enumerator): any of those, named or not.
template <typename T>
T value_from(Feed& feed) {
    if constexpr (std::is_enum<T>::value) {
        uint32_t value;
        feed.take(&value, sizeof value);
        return static_cast<T>(value & 0x7FFFFFFFu);
    } else {
        T value;
        feed.take(&value, sizeof value);
        return value;
    }
}

template <typename T>
struct Argument {
    static T make(Feed& feed, Outputs&) { return value_from<T>(feed); }
};
template <typename T>
struct Argument<T*> {
    static T* make(Feed&, Outputs& out) { return static_cast<T*>(out.make(sizeof(T))); }
};
template <>
struct Argument<char*> {
    static char* make(Feed&, Outputs& out) { return static_cast<char*>(out.make(out.text_size)); }
};

template <typename... A>
int call(int (*op)(A...), Feed& feed, Outputs& out) {
    return op(Argument<A>::make(feed, out)...);
}

struct Operation {
    int (*run)(Feed&, Outputs&);
    size_t text_size;
};

#define OP(f) {[](Feed& feed, Outputs& out) { return call(f, feed, out); }, 1},
#define TEXT_OP(f, size) {[](Feed& feed, Outputs& out) { return call(f, feed, out); }, size},

const Operation kOperations[] = {MORA_CONTROLLER_OPERATIONS(OP, TEXT_OP)};

std::vector<std::string> replies_of(const uint8_t* data, size_t size) {
    std::vector<std::string> replies(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            replies.emplace_back();
        else
            replies.back() += char(data[i]);
    }
    // A reply the library could not see as one (nothing before the line
    // feed, or a notice) only makes the exchange wait out its time-out.
    for (std::string& r : replies)
        if (r.empty() || r[0] == '[' || r.find_first_not_of("\r") == std::string::npos)
            r.insert(r.begin(), '?');
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kArgumentBytes = 8;
    if (size < 1 + kArgumentBytes)
        return 0;
    mora_fuzz::session();
    const Operation& op = kOperations[data[0] % (sizeof kOperations / sizeof kOperations[0])];
    mora_fuzz::answer_with(replies_of(data + 1 + kArgumentBytes, size - 1 - kArgumentBytes));
    Feed feed{data + 1, kArgumentBytes};
    Outputs out;
    out.text_size = op.text_size;
    const int rc = op.run(feed, out);
    mora_fuzz::answer_with({});
    require(mora_fuzz::documented(rc));
    require(rc == MORA_OK || out.untouched());
    return 0;
}
