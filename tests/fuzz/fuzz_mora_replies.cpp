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

#define OP(f) {[](Feed& feed, Outputs& out) { return call(f, feed, out); }, 1}
#define TEXT_OP(f, size) {[](Feed& feed, Outputs& out) { return call(f, feed, out); }, size}

const Operation kOperations[] = {
    TEXT_OP(mora_get_platform_name, 16),
    TEXT_OP(mora_firmware_get_version, 16),
    TEXT_OP(mora_get_device_serial_number, 32),
    OP(mora_firmware_load_default),
    OP(mora_firmware_save_default),
    OP(mora_pm_power_off),
    OP(mora_pm_power_off_alarm_enable),
    OP(mora_pm_power_off_alarm_disable),
    OP(mora_pm_get_power_off_alarm_status),
    OP(mora_pm_get_ignition_status),
    OP(mora_pm_ignition_wakeup_enable),
    OP(mora_pm_ignition_wakeup_disable),
    OP(mora_pm_get_ignition_wakeup_status),
    OP(mora_pm_get_shutdown_mask),
    OP(mora_pm_set_shutdown_mask),
    OP(mora_pm_get_voltage),
    OP(mora_pm_get_alive_mode),
    OP(mora_pm_set_alive_mode),
    OP(mora_pm_get_at_mode),
    OP(mora_pm_set_at_mode),
    OP(mora_pm_get_event_delay),
    OP(mora_pm_set_event_delay),
    OP(mora_pm_get_last_wakeup_source),
    OP(mora_pm_set_power_mode),
    OP(mora_pm_get_power_mode),
    OP(mora_pm_get_power_status),
    OP(mora_pm_get_lvp_range),
    OP(mora_pm_get_lvp_preboot_threshold),
    OP(mora_pm_set_lvp_preboot_threshold),
    OP(mora_pm_get_lvp_postboot_threshold),
    OP(mora_pm_set_lvp_postboot_threshold),
    OP(mora_pm_reset_lvp_threshold),
    OP(mora_pm_lvp_preboot_enable),
    OP(mora_pm_lvp_preboot_disable),
    OP(mora_pm_lvp_postboot_enable),
    OP(mora_pm_lvp_postboot_disable),
    OP(mora_pm_lvp_preboot_get_status),
    OP(mora_pm_lvp_postboot_get_status),
    OP(mora_pm_force_shutdown_enable),
    OP(mora_pm_force_shutdown_disable),
    OP(mora_pm_get_force_shutdown_status),
    OP(mora_pm_set_force_shutdown_delay),
    OP(mora_pm_get_force_shutdown_delay),
    OP(mora_alarm_get_real_time),
    OP(mora_alarm_set_real_time),
    OP(mora_alarm_get_wakeup_time),
    OP(mora_alarm_set_wakeup_time),
    OP(mora_alarm_get_wakeup_mode),
    OP(mora_alarm_set_wakeup_mode),
    OP(mora_alarm_wakeup_enable),
    OP(mora_alarm_wakeup_disable),
    OP(mora_alarm_get_wakeup_status),
    OP(mora_watchdog_enable),
    OP(mora_watchdog_disable),
    OP(mora_watchdog_trigger),
    OP(mora_watchdog_get_time),
    OP(mora_watchdog_set_time),
    OP(mora_watchdog_get_current_time),
    OP(mora_peripheral_control_available),
    OP(mora_peripheral_power_on),
    OP(mora_peripheral_power_off),
    OP(mora_peripheral_get_power_status),
    OP(mora_peripheral_wwan_wakeup_enable),
    OP(mora_peripheral_wwan_wakeup_disable),
    OP(mora_peripheral_get_wwan_wakeup_status),
    OP(mora_peripheral_get_sim),
    OP(mora_peripheral_set_sim),
    OP(mora_peripheral_get_rearview),
    OP(mora_peripheral_set_rearview),
    OP(mora_peripheral_auto_rearview_enable),
    OP(mora_peripheral_auto_rearview_disable),
    OP(mora_peripheral_get_auto_rearview_status),
    OP(mora_gsensor_available),
    OP(mora_gsensor_enable),
    OP(mora_gsensor_disable),
    OP(mora_gsensor_get_status),
    OP(mora_gsensor_read),
    OP(mora_gsensor_get_resolution),
    OP(mora_gsensor_set_resolution),
    OP(mora_gsensor_wakeup_enable),
    OP(mora_gsensor_wakeup_disable),
    OP(mora_gsensor_get_wakeup_status),
    OP(mora_gsensor_get_wakeup_threshold),
    OP(mora_gsensor_set_wakeup_threshold),
    OP(mora_gsensor_get_alarm_threshold),
    OP(mora_gsensor_set_alarm_threshold),
    OP(mora_gsensor_get_alarm_data),
    OP(mora_gsensor_get_arlarm),
    OP(mora_gsensor_set_arlarm),
    OP(mora_psensor_available),
    OP(mora_psensor_enable),
    OP(mora_psensor_disable),
    OP(mora_psensor_get_status),
    OP(mora_psensor_get_pressure),
    OP(mora_dio_read_input_multiple),
    OP(mora_pse_get_working_status),
    OP(mora_pse_get_classification_status),
    OP(mora_pse_get_power_status),
    OP(mora_pse_reset),
    OP(mora_psensor_get_temperature),
    OP(mora_peripheral_reset_usb),
};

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
