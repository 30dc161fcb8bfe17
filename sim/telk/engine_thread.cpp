// SPDX-License-Identifier: MIT
// The built-in engine on the simulated controller's bus: its thread and
// the values the responders report.
#include "controller_impl.h"

namespace telksim {

EngineValues Controller::Impl::current_values() {
    bool on;
    {
        std::lock_guard<std::mutex> g(m);
        on = engine_on;
    }
    return on ? engine.values(Clock::now()) : idle_values();
}

void Controller::Impl::engine_loop(uint8_t channel) {
    simline::Line::set_cancel(&engine_stop);
    unsigned tick = 0;
    auto next = Clock::now();
    std::unique_lock<std::mutex> g(engine_m);
    while (!engine_stop) {
        g.unlock();
        for (const j1939::Group& grp : engine.due(tick, Clock::now()))
            for (const CanFrame& f : j1939::frames_for(channel, grp))
                bus(f);
        ++tick;
        next += std::chrono::milliseconds(choice::kEngineTickMs);
        g.lock();
        engine_cv.wait_until(g, next, [&] { return engine_stop.load(); });
    }
}

void Controller::Impl::stop_engine() {
    {
        std::lock_guard<std::mutex> g(engine_m);
        engine_stop = true;
    }
    engine_cv.notify_all();
    line.wake_senders();
    if (engine_thread.joinable())
        engine_thread.join();
    std::lock_guard<std::mutex> g(m);
    engine_on = false;
}

void Controller::start_engine(uint8_t channel) {
    impl->stop_engine();
    {
        std::lock_guard<std::mutex> g(impl->m);
        impl->engine_on = true;
        impl->engine_channel = channel;
    }
    {
        std::lock_guard<std::mutex> g(impl->engine_m);
        impl->engine_stop = false;
    }
    impl->engine_thread = std::thread([this, channel] { impl->engine_loop(channel); });
}

void Controller::stop_engine() { impl->stop_engine(); }

}  // namespace telksim
