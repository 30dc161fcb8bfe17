// SPDX-License-Identifier: MIT
// Command-line frame shared by the platform tools.
#include "moracli.h"
#include "mora_open_failure.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace moracli {
namespace {

// Runs one command line of a tool from its words to an exit status. run_words sorts the words into
// options, a subcommand and its arguments, builds a Context around them and calls the subcommand's
// function. That function opens the session after checking its words, sends library statuses
// through the Context and leaves its results in an Output, which run_words prints before closing
// the session. Failures travel through the flag Context::failed, which becomes the exit status at
// the end. The parsers and formatters below serve the subcommand functions and keep no state.
struct StatusName {
    int code;
    const char* name;
};

// status_name searches this table from the top. A code without a row is still reported, in the
// hexadecimal form, so a missing row costs the readable name and nothing else.
const StatusName kStatusNames[] = {
    {MORA_OK, "MORA_OK"},
    {MORA_ERR_INVALID_PARAMETER, "MORA_ERR_INVALID_PARAMETER"},
    {MORA_ERR_OUT_OF_RANGE, "MORA_ERR_OUT_OF_RANGE"},
    {MORA_ERR_NOT_SUPPORTED, "MORA_ERR_NOT_SUPPORTED"},
    {MORA_ERR_NOT_INITIALIZED, "MORA_ERR_NOT_INITIALIZED"},
    {MORA_ERR_API_MODE, "MORA_ERR_API_MODE"},
    {MORA_ERR_ALREADY_INITIALIZED, "MORA_ERR_ALREADY_INITIALIZED"},
    {MORA_ERR_OPEN_FAILED, "MORA_ERR_OPEN_FAILED"},
    {MORA_ERR_NO_DATA, "MORA_ERR_NO_DATA"},
    {MORA_ERR_BUSY, "MORA_ERR_BUSY"},
    {MORA_ERR_COMMAND_ERROR, "MORA_ERR_COMMAND_ERROR"},
    {MORA_ERR_INVALID_REPLY, "MORA_ERR_INVALID_REPLY"},
    {MORA_ERR_COMMAND_REJECTED, "MORA_ERR_COMMAND_REJECTED"},
    {MORA_ERR_TIMEOUT, "MORA_ERR_TIMEOUT"},
    {MORA_ERR_COMMAND_FAILED, "MORA_ERR_COMMAND_FAILED"},
    {MORA_ERR_GSENSOR_ABSENT, "MORA_ERR_GSENSOR_ABSENT"},
    {MORA_ERR_INVALID_STATUS, "MORA_ERR_INVALID_STATUS"},
    {MORA_ERR_GSENSOR_INVALID_DATA, "MORA_ERR_GSENSOR_INVALID_DATA"},
    {MORA_ERR_UNKNOWN_ERROR, "MORA_ERR_UNKNOWN_ERROR"},
    {MORA_ERR_PSENSOR_INVALID_DATA, "MORA_ERR_PSENSOR_INVALID_DATA"},
    {MORA_ERR_PSENSOR_ABSENT, "MORA_ERR_PSENSOR_ABSENT"},
    {MORA_ERR_BUS_ERROR, "MORA_ERR_BUS_ERROR"},
    {MORA_ERR_NO_ALARM_DATA, "MORA_ERR_NO_ALARM_DATA"},
};

// Day of the week of a Gregorian date, 0 for Sunday; any numbers give some
// answer, so a date the library will refuse needs no special case here.
unsigned week_day(unsigned year, unsigned month, unsigned day) {
    static const unsigned offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day, which falls after them,
    // does not shift their result.
    if (month < 3)
        year -= 1;
    // For 2024-05-06: 2024 + 506 - 20 + 5 + 0 + 6 = 2521, and 2521 % 7 = 1, a Monday. The modulo
    // on the month keeps the index inside the table for any month number.
    return (year + year / 4 - year / 100 + year / 400 + offsets[(month - 1) % 12] + day) % 7;
}

bool is_one_of(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text == w)
            return true;
    return false;
}

void print_help(FILE* to, const char* program, const char* description, const Subcommand* table,
                size_t count) {
    std::fprintf(to, "usage: %s [-j | --json] SUBCOMMAND [ARGS...]\n%s\n\nSubcommands:\n", program,
                 description);
    // The name column is 10 wide, which "peripheral" fills exactly; a longer name would push its
    // summary out of line.
    for (size_t i = 0; i < count; ++i)
        std::fprintf(to, "  %-10s %s\n", table[i].name, table[i].summary);
    std::fprintf(to,
                 "\nOptions:\n"
                 "  -j, --json   one JSON object per line instead of `name: value` lines\n"
                 "  -h, --help   this text; after a subcommand, that subcommand's help\n"
                 "Exit status: 0 done, 1 the library answered an error (its status name is\n"
                 "printed on standard error), 2 bad command line.\n");
}

void print_subcommand_help(FILE* to, const char* program, const Subcommand& s) {
    std::fprintf(to, "usage: %s %s %s\n%s\n", program, s.name, s.usage, s.help);
}

}  // namespace

std::string status_name(int rc) {
    for (const StatusName& s : kStatusNames)
        if (s.code == rc)
            return s.name;
    char text[32];
    // The cast prints a negative code as its 32-bit pattern: -5 becomes MORA_STATUS_0xFFFFFFFB.
    std::snprintf(text, sizeof text, "MORA_STATUS_0x%08X", static_cast<unsigned>(rc));
    return text;
}

std::string json_quote(const std::string& text) {
    std::string q = "\"";
    // The loop variable must be unsigned: as a signed char, a byte of 0x80 or more would be
    // negative, pass the test for control characters and be escaped. As it is, UTF-8 sequences go
    // through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

void Output::text(const std::string& name, const std::string& value) {
    fields_.push_back({name, value, true});
}

void Output::number(const std::string& name, long long value) {
    fields_.push_back({name, std::to_string(value), false});
}

void Output::real(const std::string& name, double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    fields_.push_back({name, text, false});
}

void Output::flag(const std::string& name, bool on) {
    fields_.push_back({name, on ? "true" : "false", false});
}

void Output::unsupported(const std::string& name) {
    fields_.push_back({name, "null", false});
}

void Output::print(bool json) {
    std::string out;
    if (json) {
        out = "{";
        for (size_t i = 0; i < fields_.size(); ++i) {
            const Field& f = fields_[i];
            out += (i ? ", " : "") + json_quote(f.name) + ": " + (f.quoted ? json_quote(f.value) : f.value);
        }
        out += "}\n";
    } else {
        for (const Field& f : fields_) {
            std::string value = f.value;
            // Unquoted values are kept in JSON notation, so text form translates the three
            // literals back. The quoted flag decides, not the value: a text field holding "true"
            // stays "true", while a flag holding it prints as "on".
            if (!f.quoted)
                value = value == "true" ? "on" : value == "false" ? "off" : value == "null" ? "unsupported" : value;
            out += f.name + ": " + value + "\n";
        }
    }
    fields_.clear();
    // The record goes out in one write and is flushed at once, so a reader on a pipe gets each
    // record as it is printed and not when the buffer fills.
    std::fputs(out.c_str(), stream);
    std::fflush(stream);
}

Context::Context(const char* program, const char* subcommand, std::vector<std::string> words, bool json)
    : program_(program), subcommand_(subcommand), words_(std::move(words)), json_(json) {}

const std::string& Context::word(size_t i) const {
    // The result is a reference, so the answer for a missing word needs an object that outlives
    // the call.
    static const std::string none;
    return i < words_.size() ? words_[i] : none;
}

bool Context::call(const char* function, int rc, const char* what) {
    if (rc == MORA_OK)
        return true;
    std::fprintf(err_, "%s %s: %s failed: %s answered %s (0x%08X)\n", program_, subcommand_, what,
                 function, status_name(rc).c_str(), static_cast<unsigned>(rc));
    // The flag stays set even if later calls succeed; run_words turns it into exit status 1 after
    // the subcommand has returned.
    failed = true;
    return false;
}

bool Context::optional(const char* function, int rc, const char* what, const char* name) {
    if (rc == MORA_ERR_NOT_SUPPORTED) {
        out.unsupported(name);
        return false;
    }
    return call(function, rc, what);
}

void Context::redirect(FILE* out_to, FILE* err_to) {
    out.stream = out_to;
    err_ = err_to;
}

bool only_reads(const std::string& function) {
    // Drops a class qualifier, so that MORACommander::pm_get_ignition_mode is judged by
    // pm_get_ignition_mode alone.
    const size_t scope = function.rfind("::");
    const std::string name = scope == std::string::npos ? function : function.substr(scope + 2);
    for (const char* word : {"get", "read", "available"}) {
        const std::string w = word;
        // A whole word of the name: at its start or end, or between '_'.
        for (size_t at = name.find(w); at != std::string::npos; at = name.find(w, at + 1)) {
            // In mora_gsensor_read the word is found at 13, after a '_', and 13 + 4 is the length
            // of the name, so it counts. The "read" inside "thread" would not. A name without a
            // match is taken as one that changes something, so a new read function needs one of
            // the three words to be open to callers that may only read.
            const bool starts = at == 0 || name[at - 1] == '_';
            const bool ends = at + w.size() == name.size() || name[at + w.size()] == '_';
            if (starts && ends)
                return true;
        }
    }
    return false;
}

bool Context::permits(const char* function) {
    if (may_change || only_reads(function))
        return true;
    std::fprintf(err_, "%s %s: refused: %s changes settings or power, which root and the admin group only may\n",
                 program_, subcommand_, function);
    failed = true;
    return false;
}

bool Context::open() {
    // A served Context gets its go-ahead without setting opened_, which is what makes close()
    // leave the process's own session alone.
    if (opened_ || served)
        return true;
    int rc = mora_init();
    opened_ = rc == MORA_OK;
    if (opened_)
        return true;
    // A failed mora_init leaves the session open; it is closed before the
    // cause is looked for, which would take this session's locks for
    // another program's.
    if (mora_api_mode == 0)
        mora_deinit();
    return open_failed(rc);
}

bool Context::open_port_io() {
    if (opened_ || served)
        return true;
    int rc = mora_init();
    // mora_api_mode at 0 after a failed mora_init marks a session left open. It is recorded as
    // opened, so that close() ends it with mora_deinit later.
    opened_ = rc == MORA_OK || mora_api_mode == 0;
    return opened_ || open_failed(rc);
}

bool Context::open_failed(int rc) {
    // Called for its report and for setting failed; the cause, when one is found, follows on a
    // line of its own.
    call("mora_init", rc, "opening the platform library");
    const std::string reason = open_failure_reason(rc);
    if (!reason.empty())
        std::fprintf(err_, "%s %s: %s\n", program_, subcommand_, reason.c_str());
    return false;
}

int Context::close() {
    if (!opened_)
        return MORA_OK;
    // Cleared before the call, so a second close(), such as the one run_words makes after a
    // subcommand closed early, does nothing and answers MORA_OK.
    opened_ = false;
    return mora_deinit();
}

bool Context::reopen() {
    if (served)
        return true;
    close();
    const int rc = mora_init();
    // A failed attempt can still leave a session open. Recording it lets the close() of the next
    // attempt end it first; the answer depends on rc alone, so opened() may be true after reopen()
    // answered false.
    opened_ = rc == MORA_OK || mora_api_mode == 0;
    return rc == MORA_OK;
}

int Context::usage_error(const std::string& message) {
    std::fprintf(err_, "%s %s: %s\nusage: %s %s %s\n", program_, subcommand_, message.c_str(), program_,
                 subcommand_, usage.c_str());
    return kExitUsage;
}

// word(0) is empty when there are no words, so no separate count is needed. Further words are not
// looked at here; show() refuses them.
bool is_default(const Context& ctx, const char* name) { return ctx.word(0).empty() || ctx.word(0) == name; }
bool alone(const Context& ctx, const char* action) { return ctx.word(0) == action && ctx.count() == 1; }
bool with_value(const Context& ctx, const char* action) { return ctx.word(0) == action && ctx.count() == 2; }

int show(Context& ctx, void (*show_record)(Context&)) {
    return in_session(ctx, ctx.count() <= 1, "too many arguments", [&] { show_record(ctx); });
}

int unknown_action(Context& ctx) { return ctx.usage_error("unknown action '" + ctx.word(0) + "'"); }

void show_flag(Context& ctx, const char* name, const char* function, int (*get)(char*), const char* what) {
    char on = 0;
    if (ctx.optional(function, get(&on), what, name))
        ctx.out.flag(name, on != 0);
}

int switch_pair(Context& ctx, const std::string& word, const char* enable_name, int (*enable)(),
                const char* disable_name, int (*disable)(), const char* what) {
    bool on = false;
    // parse_switch writes `on` while the arguments are evaluated, and the lambda reads it by
    // reference later, inside in_session. A capture by value could copy it before it is set.
    return in_session(ctx, parse_switch(word, &on), "expected on or off, not '" + word + "'", [&] {
        const char* name = on ? enable_name : disable_name;
        if (ctx.permits(name))
            ctx.call(name, on ? enable() : disable(), what);
    });
}

bool parse_unsigned(const std::string& text, unsigned long min, unsigned long max, unsigned long* out) {
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
    // first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would refuse good input.
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (errno || *end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_real(const std::string& text, double min, double max, double* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The comparisons also refuse NaN.
    if (errno || *end != '\0' || !(v >= min && v <= max))
        return false;
    *out = v;
    return true;
}

bool parse_switch(const std::string& text, bool* on) {
    if (is_one_of(text, {"on", "enable", "1", "yes", "true"})) {
        *on = true;
        return true;
    }
    if (is_one_of(text, {"off", "disable", "0", "no", "false"})) {
        *on = false;
        return true;
    }
    return false;
}

bool parse_date_time(const std::string& text, mora_alarm_real_time_t* out) {
    unsigned y, mo, d, h, mi, s = 0;
    char sep, tail;
    // Without seconds 6 fields convert and s keeps its 0; with them 7. An eighth, into tail, means
    // text after the seconds and is refused.
    int n = std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%c", &y, &mo, &d, &sep, &h, &mi, &s, &tail);
    if ((n != 6 && n != 7) || (sep != 'T' && sep != ' '))
        return false;
    if (n == 6 && text.find(':') != text.rfind(':'))
        return false;  // a seconds field that did not scan
    // %u accepts a minus sign, so a year of -1 wraps to a huge value that the upper bound refuses.
    // The bounds also make the narrowing casts below lossless.
    if (y > 9999 || mo < 1 || mo > 12 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    mora_alarm_real_time_t t{};
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    t.week_day = static_cast<uint8_t>(week_day(y, mo, d));
    *out = t;
    return true;
}

bool parse_clock(const std::string& text, unsigned* hour, unsigned* minute) {
    unsigned h, m;
    char tail;
    // Reading tail would make the count 3, so "07:301" is refused, while "7:5" passes as 07:05.
    if (std::sscanf(text.c_str(), "%2u:%2u%c", &h, &m, &tail) != 2 || h > 23 || m > 59)
        return false;
    *hour = h;
    *minute = m;
    return true;
}

std::string format_date_time(const mora_alarm_real_time_t& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

std::string timestamp_now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Continues at the terminator strftime wrote. The zero padding matters: 1500 microseconds must
    // read .001500, not .1500.
    std::snprintf(text + n, sizeof text - n, ".%06ld", static_cast<long>(tv.tv_usec));
    return text;
}

bool asks_for(const std::vector<std::string>& args, const char* short_form, const char* long_form) {
    for (const std::string& a : args)
        if (a == short_form || a == long_form)
            return true;
    return false;
}

const Subcommand* chosen_subcommand(const Tool& tool, const std::vector<std::string>& args) {
    // Decides as run_words does: the first word that is not a common option must name the
    // subcommand, and a later match is not looked for.
    for (const std::string& a : args) {
        if (a == "-j" || a == "--json" || a == "-h" || a == "--help")
            continue;
        for (size_t s = 0; s < tool.count; ++s)
            if (a == tool.table[s].name)
                return &tool.table[s];
        return nullptr;
    }
    return nullptr;
}

int run_words(const Tool& tool, const std::vector<std::string>& args, const Run& how) {
    bool json = false, help = false;
    const Subcommand* chosen = nullptr;
    std::vector<std::string> words;
    // Common options are taken out wherever they stand, so a subcommand does not see them among
    // its words. An unknown subcommand ends the run at once, even when --help was given.
    for (const std::string& a : args) {
        if (a == "-j" || a == "--json") {
            json = true;
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (!chosen) {
            for (size_t s = 0; s < tool.count && !chosen; ++s)
                if (a == tool.table[s].name)
                    chosen = &tool.table[s];
            if (!chosen) {
                std::fprintf(how.err, "%s: unknown subcommand '%s' (see %s --help)\n", tool.program, a.c_str(),
                             tool.program);
                return kExitUsage;
            }
        } else {
            words.push_back(a);
        }
    }
    if (!chosen) {
        // Help that was asked for is a result, on the output stream with status 0; a line without
        // a subcommand is an error, with the same text on the error stream and status 2.
        print_help(help ? how.out : how.err, tool.program, tool.description, tool.table, tool.count);
        return help ? kExitOk : kExitUsage;
    }
    if (help) {
        print_subcommand_help(how.out, tool.program, *chosen);
        return kExitOk;
    }

    Context ctx(tool.program, chosen->name, std::move(words), json);
    ctx.usage = chosen->usage;
    // Everything from here to the call of run must be set first, since open(), permits() and the
    // reports depend on it.
    ctx.redirect(how.out, how.err);
    ctx.served = how.served;
    ctx.may_change = how.may_change;
    int status = chosen->run(ctx);
    // What was read before a failure is still printed.
    if (!ctx.out.empty())
        ctx.out.print(json);
    // Only a status of 0 is replaced, so a usage error keeps its 2. in_session answers kExitOk
    // even when the library failed, which makes this the place where such a failure reaches the
    // exit status.
    if (status == kExitOk && ctx.failed)
        status = kExitFailed;
    ctx.close();
    return status;
}

int run_tool(const char* program, const char* description, const Subcommand* table, size_t count,
             int argc, char** argv) {
    // Skips the program's name in argv[0]. The default Run means standard streams, a session of
    // its own and leave to change settings.
    return run_words({program, description, table, count}, std::vector<std::string>(argv + 1, argv + argc), Run());
}

}  // namespace moracli
