// SPDX-License-Identifier: MIT
// The "run" operation: a moractl command line run in morad on its session,
// with moractl's own table of subcommands, so that every subcommand and -j
// work through morad exactly as they do on their own. What moractl would
// print on standard output and standard error comes back in the reply.
#ifndef MORAD_SERVED_H
#define MORAD_SERVED_H

#include <nlohmann/json.hpp>

namespace morad {

// {"argv": [...], "json": B} → {"exit": N, "out": "...", "err": "..."}
// (with "records" for -j). Library functions that change settings or power
// are refused unless may_change.
nlohmann::json run_moractl(const nlohmann::json& request, bool may_change);

}  // namespace morad

#endif
