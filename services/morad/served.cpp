// SPDX-License-Identifier: MIT
#include "served.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "moracli.h"
#include "moractl.h"

namespace morad {

using nlohmann::json;

namespace {

// Output written by the subcommand, gathered in memory.
class Capture {
public:
    Capture() : file_(open_memstream(&text_, &size_)) {}
    ~Capture() {
        // Closing flushes into the buffer and may move it, so the free comes after.
        if (file_)
            std::fclose(file_);
        std::free(text_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    FILE* file() const { return file_; }
    std::string take() {
        // The stream brings text_ and size_ up to date only on a flush or close. Needs a non-null
        // file(), which run_moractl() checks first.
        std::fflush(file_);
        return std::string(text_ ? text_ : "", size_);
    }

private:
    // Declared before file_, so these initialisers run before open_memstream() stores the buffer's
    // address and length here; the reverse order would wipe them.
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// A refusal has the same exit, out and err fields as a finished run, so a client reads both alike.
json failure(const std::string& err, int exit) { return {{"exit", exit}, {"out", ""}, {"err", err}}; }

}  // namespace

json run_moractl(const json& request, bool may_change) {
    // Every field is checked before anything runs: a subcommand that
    // changes the controller must not take effect under a refusal.
    const json as_json = request.value("json", json(false));
    if (!as_json.is_boolean())
        return failure("moractl: json is true or false\n", moracli::kExitUsage);
    const json argv = request.value("argv", json());
    if (!argv.is_array() || argv.empty())
        return failure("moractl: the request names no subcommand (argv)\n", moracli::kExitUsage);
    std::vector<std::string> args;
    for (const json& a : argv) {
        if (!a.is_string())
            return failure("moractl: every word of argv is a string\n", moracli::kExitUsage);
        args.push_back(a.get<std::string>());
    }
    const moracli::Subcommand* chosen = moracli::chosen_subcommand(moractl::tool(), args);
    if (chosen && std::string(chosen->name) == "monitor")
        return failure("moractl monitor: through morad, notices come with the monitor operation\n",
                       moracli::kExitUsage);
    // Both streams are opened before the subcommand runs, so a failure here leaves the controller
    // as it was.
    Capture out, err;
    if (!out.file() || !err.file())
        return failure("moractl: morad is out of memory\n", moracli::kExitFailed);
    moracli::Run how;
    how.out = out.file();
    how.err = err.file();
    how.served = true;
    how.may_change = may_change;
    const int status = moracli::run_words(moractl::tool(), args, how);
    json reply = {{"exit", status}, {"out", out.take()}, {"err", err.take()}};
    if (as_json.get<bool>() || moracli::asks_for(args, "-j", "--json")) {
        json records = json::array();
        const std::string text = reply["out"];
        // Goes from line feed to line feed: in "{}\nok\n" the first line becomes a record, while
        // "ok" does not parse and is passed over. Text after the last line feed makes no record
        // but stays in out.
        size_t start = 0, end;
        while ((end = text.find('\n', start)) != std::string::npos) {
            json record = json::parse(text.substr(start, end - start), nullptr, false);
            if (record.is_object())
                records.push_back(record);
            start = end + 1;
        }
        reply["records"] = records;
    }
    return reply;
}

}  // namespace morad
