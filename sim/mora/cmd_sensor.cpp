#include "request.h"

namespace morasim {

const CommandList& sensor_commands() {
    static const CommandList list = {};
    return list;
}

}  // namespace morasim
