// SPDX-License-Identifier: MIT
// Command-line frame shared by the platform tools (moractl and whatever
// joins it): a table of subcommands, the session around them, argument
// parsing, status names, and result printing as `name: value` lines or as
// one JSON object per line.
//
// A subcommand is one row of a Subcommand table and one function taking the
// Context. The function reads its words with the Context's helpers, calls
// the library through ctx.call() (which reports a failure on standard error
// with the status name and what was being attempted) and adds its results
// to ctx.out; the frame prints them when the function returns.
#ifndef MORACLI_H
#define MORACLI_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mora.h"

namespace moracli {

// Exit statuses of the tools.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the library answered an error
constexpr int kExitUsage = 2;   // the command line was wrong

// "MORA_ERR_TIMEOUT" and so on; "MORA_STATUS_0x%08X" for a code the header
// does not name.
std::string status_name(int rc);

// One result record, printed as `name: value` lines or as one JSON object.
class Output {
public:
    void text(const std::string& name, const std::string& value);
    void number(const std::string& name, long long value);
    // Printed with `decimals` digits after the point.
    void real(const std::string& name, double value, int decimals);
    void flag(const std::string& name, bool on);  // text: on / off; JSON: true / false
    void unsupported(const std::string& name);    // text: unsupported; JSON: null
    bool empty() const { return fields_.empty(); }

    // Writes the record to `stream` and starts a new one. In JSON form a
    // record is one line; in text form one line per field.
    void print(bool json);
    FILE* stream = stdout;

private:
    struct Field {
        std::string name;
        std::string value;  // already in JSON notation when quoted is false
        bool quoted;
    };
    std::vector<Field> fields_;
};

// A JSON string literal of the text, with the quotes.
std::string json_quote(const std::string& text);

// What a subcommand works with: its words, the output form and the record.
class Context {
public:
    Context(const char* program, const char* subcommand, std::vector<std::string> words, bool json);

    const char* program() const { return program_; }
    bool json() const { return json_; }
    Output out;

    // The words after the subcommand name.
    const std::vector<std::string>& words() const { return words_; }
    size_t count() const { return words_.size(); }
    const std::string& word(size_t i) const;  // "" past the end

    // Reports a library failure and answers false; true for MORA_OK.
    // `function` is the library function, `what` says what was attempted
    // ("reading the supply voltage").
    bool call(const char* function, int rc, const char* what);
    // As call(), but MORA_ERR_NOT_SUPPORTED is not a failure: the field
    // `name` is recorded as unsupported and the answer is false.
    bool optional(const char* function, int rc, const char* what, const char* name);

    // Usage complaints: print "PROGRAM SUBCOMMAND: message" and the
    // subcommand's usage on standard error; answer kExitUsage.
    int usage_error(const std::string& message);

    // Opens the library session (once its words have been checked, so
    // that a bad command line touches nothing); false after reporting the
    // failure. The frame closes the session after the subcommand.
    bool open();
    // Opens the session for the functions the library serves by direct port
    // I/O, which work without the system controller: a session left open
    // with the controller unreachable is accepted without a report.
    bool open_port_io();
    bool opened() const { return opened_; }
    // Closes the session early (a subcommand whose event handles must
    // outlive it); answers mora_deinit's status.
    int close();
    // Closes the session and opens it again, reporting nothing (a monitor
    // whose line was lost tries this until the controller answers); true
    // once open.
    bool reopen();

    // Set by the frame: the usage line of the running subcommand.
    std::string usage;
    // Becomes true once call() or optional() reported a failure.
    bool failed = false;

    // Where results and reports go (standard output and standard error
    // unless redirected, as the platform service does for its clients).
    FILE* out_file() const { return out.stream; }
    FILE* err_file() const { return err_; }
    void redirect(FILE* out_to, FILE* err_to);

    // The session belongs to the process already (the platform service
    // runs subcommands on its own): open() and close() leave it alone.
    bool served = false;
    // False for a caller that may only read: a library function that
    // changes settings or power is then refused, by permits().
    bool may_change = true;
    // True when the function may be called; otherwise reports the refusal
    // (a failure of the subcommand) and answers false.
    bool permits(const char* function);

private:
    // Reports a failed mora_init with its cause, as far as it can be told;
    // answers false.
    bool open_failed(int rc);

    const char* program_;
    const char* subcommand_;
    std::vector<std::string> words_;
    bool json_;
    bool opened_ = false;
    FILE* err_ = stderr;
};

// Whether a library function only reads: its name says get, read or
// available (mora_pm_get_voltage, mora_gsensor_read, mora_psensor_available,
// MORACommander::pm_get_ignition_mode). Every other one sets, enables,
// switches, triggers, resets or writes something.
bool only_reads(const std::string& function);

// Argument parsers; each answers false for text it does not accept and
// writes *out only on success.
bool parse_unsigned(const std::string& text, unsigned long min, unsigned long max, unsigned long* out);
bool parse_real(const std::string& text, double min, double max, double* out);
// on/off, enable/disable, 1/0, yes/no, true/false.
bool parse_switch(const std::string& text, bool* on);
// YYYY-MM-DDTHH:MM[:SS] (a blank may replace the T); the week day is
// computed from the date, 0 for Sunday. The fields are range-checked only
// as far as the format goes; the library checks the calendar.
bool parse_date_time(const std::string& text, mora_alarm_real_time_t* out);
// HH:MM
bool parse_clock(const std::string& text, unsigned* hour, unsigned* minute);
// YYYY-MM-DDTHH:MM:SS
std::string format_date_time(const mora_alarm_real_time_t& t);
// Local wall-clock time stamp with microseconds, as monitor lines carry it.
std::string timestamp_now();

// ---- pieces of subcommands ------------------------------------------------

// Calls a library function and reports its failure; the function's name
// comes from the call itself. MORA_OPTIONAL records `name` as unsupported
// where the platform does not provide the function.
// A function the caller may not call (Context::permits) is not called.
#define MORA_CALL(ctx, what, fn, ...) ((ctx).permits(#fn) && (ctx).call(#fn, fn(__VA_ARGS__), what))
#define MORA_OPTIONAL(ctx, what, name, fn, ...) \
    ((ctx).permits(#fn) && (ctx).optional(#fn, fn(__VA_ARGS__), what, name))

// Once the words are right (words_ok), opens the session and runs `act`;
// otherwise prints the complaint and the usage. Failures inside are
// reported through ctx and make the exit status.
template <typename Act>
int in_session(Context& ctx, bool words_ok, const std::string& complaint, Act act) {
    if (!words_ok)
        return ctx.usage_error(complaint);
    if (ctx.open())
        act();
    return kExitOk;
}

// The subcommand's default action: no words, or the one word `name`.
bool is_default(const Context& ctx, const char* name);
// The action word alone / the action word and one value.
bool alone(const Context& ctx, const char* action);
bool with_value(const Context& ctx, const char* action);
// The default action: shows the record that show_record fills.
int show(Context& ctx, void (*show_record)(Context&));
// The complaint about an action word the subcommand does not have.
int unknown_action(Context& ctx);

// Reads a flag into the record under `name` (unsupported where the
// platform does not provide it).
void show_flag(Context& ctx, const char* name, const char* function, int (*get)(char*), const char* what);
#define SHOW_FLAG(ctx, name, fn, what) moracli::show_flag(ctx, name, #fn, fn, what)

// An enable/disable pair of library functions chosen by a switch word
// (on, off, enable, disable, ...).
int switch_pair(Context& ctx, const std::string& word, const char* enable_name, int (*enable)(),
                const char* disable_name, int (*disable)(), const char* what);
#define SWITCH_PAIR(ctx, word, enable, disable, what) \
    moracli::switch_pair(ctx, word, #enable, enable, #disable, disable, what)

// One subcommand of a tool.
struct Subcommand {
    const char* name;
    const char* usage;    // arguments, as in "[get | set ISO-DATE-TIME | sync]"
    const char* summary;  // one line for the tool's help
    const char* help;     // the subcommand's --help text after its usage line
    int (*run)(Context& ctx);  // answers an exit status
};

// A tool: its name, what it does, its subcommands.
struct Tool {
    const char* program;
    const char* description;
    const Subcommand* table;
    size_t count;
};

// How a command line is run: where its output goes, and for a caller that
// is served by a process holding the session (Context::served), whether it
// may change settings or power.
struct Run {
    FILE* out = stdout;
    FILE* err = stderr;
    bool served = false;
    bool may_change = true;
};

// The whole tool: global options (-j/--json, -h/--help, accepted anywhere
// on the line), choice of the subcommand, its --help, printing of the
// record it leaves in ctx.out, closing the session. Answers the exit status.
int run_tool(const char* program, const char* description, const Subcommand* table, size_t count,
             int argc, char** argv);
// The same for the words after the program's name.
int run_words(const Tool& tool, const std::vector<std::string>& args, const Run& how);
// The subcommand a command line names (options skipped), or null.
const Subcommand* chosen_subcommand(const Tool& tool, const std::vector<std::string>& args);
// True when the words ask for -j/--json, or for -h/--help.
bool asks_for(const std::vector<std::string>& args, const char* short_form, const char* long_form);

}  // namespace moracli

#endif
