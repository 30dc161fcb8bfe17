// SPDX-License-Identifier: MIT
// Bytes from the receiver in, receiver state and sentences out: the
// sentence reader and the receiver state joined, without threads or I/O.
// The session runs one on its reader thread; tests, benchmarks and fuzz
// targets feed one directly.
#ifndef GPS_DECODER_H
#define GPS_DECODER_H

#include <cstddef>
#include <mutex>

#include "receiver_state.h"
#include "sentence_reader.h"

namespace gps {

class Decoder {
public:
    // Called with each good sentence after it has been applied.
    using SentenceHook = void (*)(void* context, const char* sentence);

    // state_lock, when given, is held while a sentence is applied (not
    // while the hook runs): readers of state() from other threads take it.
    explicit Decoder(SentenceHook hook = nullptr, void* context = nullptr,
                     std::mutex* state_lock = nullptr)
        : reader_(&Decoder::on_sentence, this), hook_(hook), context_(context), lock_(state_lock) {}

    void feed(const char* data, size_t size) { reader_.feed(data, size); }

    const ReceiverState& state() const { return state_; }
    const SentenceReader& reader() const { return reader_; }

private:
    static void on_sentence(void* self, const char* sentence, size_t length);

    SentenceReader reader_;
    ReceiverState state_;
    SentenceHook hook_;
    void* context_;
    std::mutex* lock_;
};

inline void Decoder::on_sentence(void* self, const char* sentence, size_t length) {
    Decoder* d = static_cast<Decoder*>(self);
    if (d->lock_) {
        std::lock_guard<std::mutex> hold(*d->lock_);
        d->state_.apply(sentence, length);
    } else {
        d->state_.apply(sentence, length);
    }
    if (d->hook_)
        d->hook_(d->context_, sentence);
}

}  // namespace gps

#endif
