#include "request.h"

namespace morasim {

const CommandList& peripheral_commands() {
    static const CommandList list = {};
    return list;
}

}  // namespace morasim
