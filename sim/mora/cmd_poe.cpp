#include "request.h"

namespace morasim {

const CommandList& poe_commands() {
    static const CommandList list = {};
    return list;
}

}  // namespace morasim
