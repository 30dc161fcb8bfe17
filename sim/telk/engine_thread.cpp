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
    return on || engine.driven() ? engine.values(Clock::now()) : idle_values();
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

void Controller::set_engine_values(const EngineValues& values, uint8_t channel) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        impl->engine_channel = channel;
    }
    impl->engine.drive(values);
}

void Controller::set_trouble_codes(const std::vector<TroubleCode>& codes) { impl->engine.set_trouble_codes(codes); }

void Controller::engine_tick(unsigned tick) {
    uint8_t channel;
    {
        std::lock_guard<std::mutex> g(impl->m);
        channel = impl->engine_channel;
    }
    for (const j1939::Group& grp : impl->engine.due(tick, Clock::now()))
        for (const CanFrame& f : j1939::frames_for(channel, grp))
            impl->bus(f);
}

}  // namespace telksim
