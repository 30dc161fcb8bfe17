// SPDX-License-Identifier: MIT
// moractl's start: while the platform service (morad) runs, it holds the
// controller's one session, and moractl sends its command line there
// (moractl_served.cpp) instead of opening the controller itself. Help and
// command lines that name no subcommand are answered here.
//
//   moractl [--socket PATH] [-j | --json] SUBCOMMAND [ARGS...]
#include <cstdio>
#include <string>
#include <vector>

#include "moracli.h"
#include "moractl.h"
#include "moractl_served.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string socket = moractl::kServiceSocket;
    bool socket_given = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--socket") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "moractl: --socket needs the path of the platform service's socket\n");
                return moracli::kExitUsage;
            }
            socket = argv[++i];
            socket_given = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    const moracli::Tool& tool = moractl::tool();
    if (!moracli::asks_for(args, "-h", "--help") && moracli::chosen_subcommand(tool, args)) {
        int status = moractl::through_service(socket, socket_given, args);
        if (status >= 0)
            return status;
    }
    return moracli::run_words(tool, args, moracli::Run());
}
