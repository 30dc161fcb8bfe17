#include "request.h"

namespace morasim {

const CommandList& clock_commands() {
    static const CommandList list = {};
    return list;
}

}  // namespace morasim
