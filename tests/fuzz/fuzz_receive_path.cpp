// SPDX-License-Identifier: MIT
// Fuzz target: the receive path from line bytes to the records an
// application reads.
//
// Bytes go through the frame decoder; each bus-message frame goes, as on the
// link thread, to the commander's receive callback, which queues a record;
// the application's side drains all five queues with the *_read operations.
// Every record read must equal the one the reference builds from a frame the
// reference decoder also accepted (so its checksum held), in arrival order,
// with the documented full-queue and malformed-message rules. Payloads are
// handed over in buffers of their exact size and records are read into
// allocations of their exact size, so a read past a payload or a write past
// a record is reported by the address sanitizer.
//
// The first input byte picks how the application reads: bit 0 set drains
// only at the end (queues may fill up), clear drains after every frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame.h"
#include "reference_decoder.h"
#include "reference_records.h"
#include "serial_port_commander.h"

namespace {

void require(bool ok) {
    if (!ok)
        abort();
}

// One commander for the whole run, as one session serves a long-lived
// program: its queue indices wrap around across inputs.
TELKSerialPortCommander& commander() {
    static TELKSerialPortCommander* c = [] {
        auto* made = new TELKSerialPortCommander;
        made->initialized = true;  // the receive side needs no open link
        static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
        static OSEventHandle handle = {&cond, &mutex};
        made->can_set_event(&handle);
        made->j1939_set_event(&handle);
        made->obd2_set_event(&handle);
        made->j1708_set_event(&handle);
        made->j1587_set_event(&handle);
        return made;
    }();
    return *c;
}

struct Models {
    reference::Queue<telk_can_message_t, 1024> can;
    reference::Queue<telk_j1939_message_t, 1024> j1939;
    reference::Queue<telk_obd2_message_t, 1024> obd2;
    reference::Queue<telk_j1708_message_t, 512> j1708;
    reference::Queue<telk_j1587_message_t, 512> j1587;

    template <typename Record, unsigned N>
    static void add(reference::Queue<Record, N>& q, const reference::Payload& p,
                    bool (*build)(const reference::Payload&, Record&)) {
        Record r;
        if (build(p, r))
            q.write(r);
    }

    void add(const reference::Payload& p) {
        switch (p[0]) {
        case 0x15: case 0x5E: add(can, p, reference::can); break;
        case 0x06: add(j1939, p, reference::j1939); break;
        case 0x2B: add(obd2, p, reference::obd2); break;
        case 0x16: add(j1708, p, reference::j1708); break;
        case 0x09: add(j1587, p, reference::j1587); break;
        default: break;
        }
    }
};

// Reads one queue until empty; every record must be the model's next one,
// and the empty answer must leave the caller's record untouched.
template <typename Record, unsigned N>
void drain(int (TELKSerialPortCommander::*read)(Record*), reference::Queue<Record, N>& model) {
    TELKSerialPortCommander& c = commander();
    for (;;) {
        std::unique_ptr<Record> out(new Record);
        memset(out.get(), 0xA5, sizeof(Record));
        int rc = (c.*read)(out.get());
        if (rc == TELK_ERR_QUEUE_EMPTY) {
            require(model.records.empty());
            for (size_t i = 0; i < sizeof(Record); ++i)
                require(reinterpret_cast<const uint8_t*>(out.get())[i] == 0xA5);
            return;
        }
        require(rc == TELK_OK);
        require(!model.records.empty());
        require(reference::same(*out, model.records.front()));
        model.records.pop_front();
    }
}

void drain_all(Models& m) {
    drain(&TELKSerialPortCommander::can_read, m.can);
    drain(&TELKSerialPortCommander::j1939_read, m.j1939);
    drain(&TELKSerialPortCommander::obd2_read, m.obd2);
    drain(&TELKSerialPortCommander::j1708_read, m.j1708);
    drain(&TELKSerialPortCommander::j1587_read, m.j1587);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool burst = data[0] & 1;
    wire::FrameDecoder decoder;
    reference::Decoder ref;
    Models models;
    for (size_t i = 1; i < size; ++i) {
        int n = decoder.feed(data[i]);
        reference::Payload expected = ref.feed(data[i]);
        require(n == static_cast<int>(expected.size()));
        if (n == 0)
            continue;
        require(memcmp(decoder.payload(), expected.data(), n) == 0);
        if (wire::classify(decoder.payload()[0]) == wire::MessageClass::bus) {
            std::unique_ptr<unsigned char[]> exact(new unsigned char[n]);
            memcpy(exact.get(), decoder.payload(), n);
            TELKSerialPortCommander::telk_rx_callback(&commander(), exact.get(), n);
            models.add(expected);
        }
        if (!burst)
            drain_all(models);
    }
    drain_all(models);
    return 0;
}
