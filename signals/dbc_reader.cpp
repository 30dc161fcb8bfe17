// SPDX-License-Identifier: MIT
// The DBC reader: what decoding needs (messages, signals, multiplexing,
// value types, value descriptions, comments, attributes); every other
// section is skipped. Sections that refer to messages (CM_, BA_, VAL_,
// SIG_VALTYPE_, SG_MUL_VAL_) come after them in real files but are applied
// only once the whole file is read, so their order does not matter.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "lexer.h"
#include "model.h"

namespace telksig {
namespace {

// Statements a line may start with; an unreadable statement is skipped up
// to its ';' or to the next line that starts with one of these.
const std::set<std::string> kKeywords = {
    "VERSION", "NS_", "BS_", "BU_", "BO_", "SG_", "CM_", "BA_DEF_", "BA_DEF_DEF_", "BA_", "VAL_", "VAL_TABLE_",
    "SIG_VALTYPE_", "SG_MUL_VAL_", "BO_TX_BU_", "EV_", "ENVVAR_DATA_", "SIG_GROUP_", "SGTYPE_", "BA_DEF_REL_",
    "BA_REL_", "BA_DEF_DEF_REL_", "CAT_DEF_", "CAT_", "FILTER", "SIG_TYPE_REF_", "SIGTYPE_VALTYPE_",
    "BA_DEF_SGTYPE_", "BA_SGTYPE_", "SGTYPE_VAL_", "EV_DATA_", "NS_DESC_", "BU_SG_REL_", "BU_EV_REL_",
    "BU_BO_REL_"};

// A position in the text, stored with what was read so that mistakes found after the last line can
// still point to their origin.
struct Where {
    unsigned line = 0, column = 0;
};

// A signal as the SG_ line gives it, before multiplexing is resolved.
struct RawSignal {
    telksig_signal signal;
    Where where;
    // Set by mN or mNM on the SG_ line. What the signal depends on is settled in resolve().
    bool multiplexed = false;
    // The N of mN; it counts only when no SG_MUL_VAL_ names this signal.
    uint64_t mux_value = 0;
    // A dropped signal stays in the vector, because by_name and the index vectors of resolve()
    // refer to signals by position.
    bool dropped = false;
};

// One BO_ and its signals. message is null when the BO_ line could not be read, so dropped has to
// be tested before message is used.
struct RawMessage {
    std::unique_ptr<telksig_message> message;
    Where where;
    std::vector<RawSignal> signals;
    std::unordered_map<std::string, size_t> by_name;  // index into signals
    bool dropped = false;
};

struct AttributeDefinition {
    // Decides where the default goes: apply_pending() gives it to messages for "BO_" and to
    // signals for "SG_".
    std::string object;  // "", "BU_", "BO_", "SG_", "EV_"
    std::vector<std::string> enumeration;
    std::string fallback;
    bool has_fallback = false;
};

// A statement about a message or signal that may not have been read yet, held until
// apply_pending(). The key is the number as the file writes it, extended flag in bit 31 included;
// looking it up in by_key_ relies on frame_key() giving the same number.
struct Pending {
    // Stays empty for an object that is not kept. Value descriptions and value types leave it
    // empty too, as they concern signals alone.
    std::string kind;  // "BO_" or "SG_"
    uint32_t key = 0;
    std::string signal;
    std::string name;   // attribute name
    std::string value;  // text, or a number as read
    bool numeric = false;
    Where where;
};

// One SG_MUL_VAL_ statement. Both ends belong to a range: resolve() writes the single value of a
// plain mN as the pair N, N.
struct MuxValues {
    uint32_t key;
    std::string signal, multiplexor;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    Where where;
};

// Reads a DBC text with one token of lookahead, tok_. run() hands each section to its reader,
// which starts with tok_ on the keyword. Messages and signals go straight into messages_;
// statements that refer to them are collected. At the end apply_pending() attaches these, and
// resolve() checks each message and builds its final signals. A mistake is reported and costs the
// smallest piece that can be left out, and reading goes on. A Reader serves for one run().
class Reader {
public:
    Reader(const std::string& name, const std::string& text, std::vector<std::string>* diagnostics)
        : name_(name), lexer_(text), diagnostics_(diagnostics) {
        // Fetches the first token, since is() and punct() look at tok_ without reading.
        next();
    }

    bool run(std::vector<std::unique_ptr<telksig_message>>* out);

private:
    void next() { tok_ = lexer_.next(); }
    bool is(Token kind, const char* text = nullptr) const {
        return tok_.kind == kind && (!text || tok_.text == text);
    }
    bool punct(char c) const { return tok_.kind == Token::Punct && tok_.text[0] == c; }
    // Gives lines such as "a.dbc:12:5: factor 0". The count decides the result of run(), so what
    // should not make a file count as faulty must not be reported here.
    void mistake(const Where& w, const std::string& text) {
        diagnostics_->push_back(name_ + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) + ": " +
                                text);
        ++mistakes_;
    }
    Where here() const { return {tok_.line, tok_.column}; }
    // Throws nothing: each expect() reports at the token where it failed.
    bool expect_punct(char c, const char* what);
    bool read_number(double* out, const char* what);
    bool read_integer(uint64_t* out, const char* what);
    bool take(Token kind, const char* expected, const char* what, std::string* out);
    bool read_identifier(std::string* out, const char* what);
    bool read_string(std::string* out, const char* what);
    void skip_statement();
    void skip_line(unsigned line);

    void read_message();
    void read_signal();
    // Kept: the object is filled in. Other: passed over, kind left empty. Mistake: already
    // reported, so the caller just skips the statement.
    enum class Object { Kept, Other, Mistake };
    Object read_object(Pending* p, bool bare_id);
    void read_comment();
    void read_attribute_definition() { read_definition(false); }
    void read_relation_definition() { read_definition(true); }
    void read_definition(bool relation);
    void read_attribute_default();
    void read_attribute();
    void read_value_descriptions();
    void read_value_table();
    void read_value_type();
    void read_mux_values();
    bool read_value(std::string* out, bool* numeric);

    // The pointer is good until messages_ grows. Messages dropped while reading are not in
    // by_key_, so a statement about a repeated identifier reaches the first message that had it.
    RawMessage* message_of(uint32_t key) {
        auto it = by_key_.find(key);
        return it == by_key_.end() ? nullptr : &messages_[it->second];
    }
    // Null for an unknown message or signal, which callers take as nothing to do: a statement
    // about a signal that was left out adds no second report.
    RawSignal* signal_of(uint32_t key, const std::string& name) {
        RawMessage* m = message_of(key);
        if (!m) return nullptr;
        auto it = m->by_name.find(name);
        return it == m->by_name.end() ? nullptr : &m->signals[it->second];
    }
    void apply_pending();
    void resolve(RawMessage& m);

    std::string name_;
    Lexer lexer_;
    Lexeme tok_;
    std::vector<std::string>* diagnostics_;
    unsigned mistakes_ = 0;

    // Kept in file order, dropped messages included, as by_key_ holds positions in it.
    std::vector<RawMessage> messages_;
    std::map<uint32_t, size_t> by_key_;
    // The message that SG_ lines belong to, or null outside one. It points at the last element of
    // messages_, which grows only in read_message(), where this is set anew.
    RawMessage* current_ = nullptr;
    std::map<std::string, AttributeDefinition> definitions_;
    std::vector<Pending> attributes_;
    std::vector<Pending> comments_;
    std::vector<std::pair<Pending, std::vector<std::pair<int64_t, std::string>>>> descriptions_;
    std::vector<std::pair<Pending, int>> value_types_;
    std::vector<MuxValues> mux_values_;
    // Points into mux_values_, so it is filled in run() once that vector has stopped growing.
    std::map<std::pair<uint32_t, std::string>, std::vector<const MuxValues*>> mux_index_;
};

// On failure the token is left in place, so the report and the recovery both start from it.
bool Reader::expect_punct(char c, const char* what) {
    if (punct(c)) {
        next();
        return true;
    }
    mistake(here(), std::string("expected '") + c + "' " + what);
    return false;
}

bool Reader::read_number(double* out, const char* what) {
    bool negative = false;
    // The sign arrives as a token of its own, apart from the digits.
    if (punct('-') || punct('+')) {
        negative = punct('-');
        next();
    }
    if (!is(Token::Number)) {
        mistake(here(), std::string("expected a number for ") + what);
        return false;
    }
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(tok_.text.c_str(), &end);
    // strtod() must have used the whole token. ERANGE also covers numbers too small to represent,
    // and these pass: 1e-400 is accepted, while 1e400 becomes infinite and is refused.
    if (*end != '\0' || (errno == ERANGE && std::isinf(v))) {
        mistake(here(), std::string("bad number for ") + what);
        return false;
    }
    *out = negative ? -v : v;
    next();
    return true;
}

bool Reader::read_integer(uint64_t* out, const char* what) {
    // Digits alone are let through, because strtoull() would stop quietly at anything else and
    // read "8.5" as 8.
    if (!is(Token::Number) || tok_.text.find_first_not_of("0123456789") != std::string::npos) {
        mistake(here(), std::string("expected an unsigned integer for ") + what);
        return false;
    }
    errno = 0;
    uint64_t v = std::strtoull(tok_.text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        mistake(here(), std::string("number out of range for ") + what);
        return false;
    }
    *out = v;
    next();
    return true;
}

// A token of the kind, its text into *out; else a mistake at it.
bool Reader::take(Token kind, const char* expected, const char* what, std::string* out) {
    // As in expect_punct(), a token of the wrong kind is not consumed. Only quoted texts are
    // converted to UTF-8 below; names are taken as they stand.
    if (!is(kind)) {
        mistake(here(), std::string("expected ") + expected + " for " + what);
        return false;
    }
    *out = kind == Token::String ? to_utf8(tok_.text) : tok_.text;
    next();
    return true;
}

bool Reader::read_identifier(std::string* out, const char* what) { return take(Token::Identifier, "a name", what, out); }

bool Reader::read_string(std::string* out, const char* what) { return take(Token::String, "a quoted text", what, out); }

// Recovers after a statement, read well or not. A missing ';' costs no more than the text up to
// the next line that opens with a known keyword. The token it starts on is passed without that
// test, so the reader moves forward.
void Reader::skip_statement() {
    while (!is(Token::End)) {
        if (punct(';')) {
            next();
            return;
        }
        next();
        // Both conditions matter: a keyword in the middle of a line, or a quoted text with the
        // same letters, does not end the statement.
        if (tok_.first_on_line && tok_.kind == Token::Identifier && kKeywords.count(tok_.text)) return;
    }
}

// For statements that end with their line instead of a ';'. It does nothing when the token is
// already on a later line.
void Reader::skip_line(unsigned line) {
    while (!is(Token::End) && tok_.line == line) next();
}

// BO_ 2147484672 Name: 8 Sender
void Reader::read_message() {
    Where at = here();
    unsigned line = tok_.line;
    next();
    // Cleared first, since adding to messages_ below may move its elements.
    current_ = nullptr;
    uint64_t id = 0, length = 0;
    std::string name, sender;
    if (!read_integer(&id, "the message identifier") || !read_identifier(&name, "the message") ||
        !expect_punct(':', "after the message name") || !read_integer(&length, "the message length")) {
        // Comes on top of the report of what was wrong, and tells the user what it cost.
        mistake(at, "message left out");
        skip_line(line);
        messages_.emplace_back();
        current_ = &messages_.back();
        current_->dropped = true;
        return;
    }
    skip_line(line);  // the sender
    RawMessage m;
    m.where = at;
    m.message = std::make_unique<telksig_message>();
    telksig_message& msg = *m.message;
    msg.name = name;
    // Bit 31 marks a 29-bit identifier. 2147484672 is 0x80000400: extended, identifier 0x400.
    msg.extended = (id & 0x80000000u) != 0;
    msg.id = static_cast<uint32_t>(id & 0x7FFFFFFFu);
    msg.length = static_cast<unsigned>(length);
    // The full 64-bit number is tested first, since msg.id holds just its low 31 bits. Standard
    // identifiers end at 0x7FF, extended ones at 0x1FFFFFFF.
    if (id > 0xFFFFFFFFu || (msg.extended ? msg.id > 0x1FFFFFFF : msg.id > 0x7FF)) {
        // Editors keep pseudo-messages (signals of no message, gateway
        // entries) at identifiers with bit 30 or 29 set; they carry no
        // frame and are not reported.
        if (!(id & 0x60000000u)) mistake(at, "identifier " + std::to_string(id) + " out of range: message " + name + " left out");
        m.dropped = true;
    } else if (length > TELKSIG_DATA_MAX) {
        mistake(at, "length " + std::to_string(length) + " beyond 64 bytes: message " + name + " left out");
        m.dropped = true;
    } else if (by_key_.count(frame_key(msg.id, msg.extended))) {
        // The first message keeps the identifier. by_key_ holds no dropped message, so the one
        // named here exists.
        mistake(at, "identifier of message " + name + " already used by " +
                        messages_[by_key_[frame_key(msg.id, msg.extended)]].message->name + ": left out");
        m.dropped = true;
    }
    // Has to come before push_back(): the present size is the index the message is about to get.
    if (!m.dropped) by_key_[frame_key(msg.id, msg.extended)] = messages_.size();
    messages_.push_back(std::move(m));
    // Taken after push_back(), which may have moved the vector.
    current_ = &messages_.back();
}

//  SG_ Name [M|mN|mNM] : start|length@order sign (factor,offset) [min|max] "unit" receivers
void Reader::read_signal() {
    Where at = here();
    unsigned line = tok_.line;
    next();
    RawSignal s;
    s.where = at;
    telksig_layout& l = s.signal.layout;
    bool ok = read_identifier(&s.signal.name, "the signal");
    // A name between the signal's name and the ':' can only be the multiplexer indicator.
    if (ok && is(Token::Identifier)) {
        const std::string& m = tok_.text;
        if (m == "M") {
            l.multiplexor = 1;
        } else if (m.size() > 1 && m[0] == 'm' && std::isdigit(static_cast<unsigned char>(m[1]))) {
            // For "m3M" the digits end at 2, giving the value 3, and the remaining "M" makes the
            // signal a multiplexor that itself depends on another. Any other remainder is a
            // mistake.
            size_t end = 1;
            while (end < m.size() && std::isdigit(static_cast<unsigned char>(m[end]))) ++end;
            s.multiplexed = true;
            l.multiplexed = 1;
            s.mux_value = std::strtoull(m.substr(1, end - 1).c_str(), nullptr, 10);
            if (end < m.size() && m.substr(end) == "M")
                l.multiplexor = 1;
            else if (end != m.size())
                ok = false;
        } else {
            ok = false;
        }
        // m refers to the text of tok_, so the report is built before next() replaces it.
        if (!ok) mistake(here(), "bad multiplexer indicator '" + m + "'");
        next();
    }
    uint64_t start = 0, bits = 0, order = 0;
    double factor = 0, offset = 0, minimum = 0, maximum = 0;
    // The chain of && stops at the first part that fails, so a broken line gives one report of its
    // cause, and the later fields are not read from the wrong tokens.
    ok = ok && expect_punct(':', "after the signal name") && read_integer(&start, "the start bit") &&
         expect_punct('|', "after the start bit") && read_integer(&bits, "the signal length") &&
         expect_punct('@', "before the byte order");
    // Saved because read_integer() moves past the number before its value can be judged.
    Where order_at = here();
    ok = ok && read_integer(&order, "the byte order");
    if (ok && order > 1) {
        mistake(order_at, "byte order must be 0 or 1");
        ok = false;
    }
    bool is_signed = false;
    if (ok) {
        if (punct('+') || punct('-')) {
            is_signed = punct('-');
            next();
        } else {
            mistake(here(), "expected '+' or '-' for the signedness");
            ok = false;
        }
    }
    ok = ok && expect_punct('(', "before the factor") && read_number(&factor, "the factor") &&
         expect_punct(',', "after the factor") && read_number(&offset, "the offset") &&
         expect_punct(')', "after the offset") && expect_punct('[', "before the minimum") &&
         read_number(&minimum, "the minimum") && expect_punct('|', "after the minimum") &&
         read_number(&maximum, "the maximum") && expect_punct(']', "after the maximum") &&
         read_string(&s.signal.unit, "the unit");
    if (ok && (bits < 1 || bits > 64)) {
        mistake(at, "signal length " + std::to_string(bits) + " outside 1 to 64");
        ok = false;
    }
    // With factor 0 every raw value would have the same physical value, and none could be turned
    // back.
    if (ok && factor == 0) {
        mistake(at, "factor 0");
        ok = false;
    }
    // Done before the returns below, so that whatever went wrong, reading resumes on the next
    // line.
    skip_line(line);  // receivers
    // Happens for an SG_ ahead of the first BO_, or after another section has ended the message.
    if (!current_) {
        mistake(at, "signal " + s.signal.name + " outside a message: left out");
        return;
    }
    if (current_->dropped) return;  // the message's own mistake was reported
    if (!ok) {
        mistake(at, "signal " + s.signal.name + " of message " + current_->message->name + " left out");
        return;
    }
    l.start = static_cast<unsigned>(start);
    l.length = static_cast<unsigned>(bits);
    // @1 is little-endian (Intel), @0 big-endian (Motorola).
    l.byte_order = order == 1 ? TELKSIG_LITTLE_ENDIAN : TELKSIG_BIG_ENDIAN;
    l.kind = is_signed ? TELKSIG_SIGNED : TELKSIG_UNSIGNED;
    l.factor = factor;
    l.offset = offset;
    l.minimum = minimum;
    l.maximum = maximum;
    // The size is the index the signal gets from the push_back() below. For a repeated name
    // emplace() changes nothing, and the first signal stays.
    if (!current_->by_name.emplace(s.signal.name, current_->signals.size()).second) {
        mistake(at, "signal " + s.signal.name + " twice in message " + current_->message->name + ": left out");
        return;
    }
    current_->signals.push_back(std::move(s));
}

// The object of a CM_ or BA_: BO_ id or SG_ id signal into p (or, with
// bare_id, an identifier alone as a message), or a node, environment
// variable or the network, which decoding does not keep.
Reader::Object Reader::read_object(Pending* p, bool bare_id) {
    // Only read_comment() allows the bare number. After a BA_ name a number is the value of a
    // network attribute, so there it must not be taken for a message.
    bool message = bare_id && is(Token::Number);
    if (!message && !is(Token::Identifier, "BO_") && !is(Token::Identifier, "SG_")) {
        // Without a name there is nothing to step over: the comment or attribute belongs to the
        // network, and tok_ is already at its text or value.
        if (is(Token::Identifier)) {
            next();  // BU_ or EV_: its name follows
            if (is(Token::Identifier)) next();
        }
        return Object::Other;
    }
    p->kind = message ? "BO_" : tok_.text;
    if (!message) next();
    uint64_t id = 0;
    if (!read_integer(&id, "the message identifier")) return Object::Mistake;
    p->key = static_cast<uint32_t>(id);
    if (p->kind == "SG_" && !read_identifier(&p->signal, "the signal")) return Object::Mistake;
    return Object::Kept;
}

// CM_ [BU_ node | BO_ id | SG_ id signal | EV_ name] "text";
void Reader::read_comment() {
    next();
    Pending p;
    p.where = here();
    // Some files leave out the BO_ of a message's comment.
    if (read_object(&p, true) == Object::Mistake) return skip_statement();
    // The text is read for nodes and the network too, so a malformed one is reported, but the next
    // line keeps it only where kind was set.
    if (!read_string(&p.value, "the comment")) return skip_statement();
    if (!p.kind.empty()) comments_.push_back(p);
    skip_statement();
}

// BA_DEF_ [BU_|BO_|SG_|EV_] "name" INT|HEX|FLOAT min max | STRING | ENUM "a","b";
void Reader::read_definition(bool relation) {
    next();
    AttributeDefinition d;
    if (is(Token::Identifier)) {
        d.object = tok_.text;
        next();
    }
    std::string name;
    if (!read_string(&name, "the attribute")) return skip_statement();
    // Only the names of an ENUM are of use later, to turn a number into its text; the limits of
    // other types are skipped with the statement.
    if (is(Token::Identifier, "ENUM")) {
        next();
        while (is(Token::String)) {
            d.enumeration.push_back(to_utf8(tok_.text));
            next();
            if (punct(',')) next();
        }
    }
    // A relation's definition is checked but not stored, so it cannot replace a plain attribute of
    // the same name.
    if (!relation) definitions_[name] = d;
    skip_statement();
}

bool Reader::read_value(std::string* out, bool* numeric) {
    if (is(Token::String)) {
        *out = to_utf8(tok_.text);
        *numeric = false;
        next();
        return true;
    }
    // Numbers are kept as the text the file has, without conversion and its rounding: "-5" stays
    // "-5", "+5" becomes "5".
    std::string sign;
    if (punct('-') || punct('+')) {
        sign = tok_.text;
        next();
    }
    if (!is(Token::Number)) {
        mistake(here(), "expected an attribute value");
        return false;
    }
    *out = (sign == "-" ? "-" : "") + tok_.text;
    *numeric = true;
    next();
    return true;
}

// BA_DEF_DEF_ "name" value;
void Reader::read_attribute_default() {
    next();
    std::string name, value;
    bool numeric = false;
    if (!read_string(&name, "the attribute") || !read_value(&value, &numeric)) return skip_statement();
    // The definition has to come first in the file; a default for an unknown attribute is passed
    // over without a report.
    auto it = definitions_.find(name);
    if (it != definitions_.end()) {
        it->second.fallback = value;
        it->second.has_fallback = true;
    }
    skip_statement();
}

// BA_ "name" [BU_ node | BO_ id | SG_ id signal | EV_ name] value;
void Reader::read_attribute() {
    next();
    Pending p;
    p.where = here();
    if (!read_string(&p.name, "the attribute")) return skip_statement();
    switch (read_object(&p, false)) {
    case Object::Mistake: return skip_statement();
    case Object::Other: return skip_statement();  // nodes, environment variables
    default: break;
    }
    if (!read_value(&p.value, &p.numeric)) return skip_statement();
    if (!p.kind.empty()) attributes_.push_back(p);
    skip_statement();
}

// VAL_ id signal value "text" ... ;   (VAL_ on environment variables skipped)
void Reader::read_value_descriptions() {
    next();
    Pending p;
    p.where = here();
    // A name here instead of a number means an environment variable.
    if (!is(Token::Number)) return skip_statement();
    uint64_t id = 0;
    if (!read_integer(&id, "the message identifier") || !read_identifier(&p.signal, "the signal"))
        return skip_statement();
    p.key = static_cast<uint32_t>(id);
    std::vector<std::pair<int64_t, std::string>> list;
    // The pairs go into a local list, so a statement that breaks off midway adds none of them.
    while (!punct(';') && !is(Token::End)) {
        double v = 0;
        std::string text;
        const Where at = here();
        if (!read_number(&v, "a described value") || !read_string(&text, "a value description"))
            return skip_statement();
        // Described values are raw integers: one beyond 64 bits describes
        // nothing a signal can carry (and has no integer to convert to).
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
            mistake(at, "a described value beyond 64 bits");
            return skip_statement();
        }
        // The test above makes this conversion well defined: -2^63 still fits an int64_t, 2^63 no
        // longer does.
        list.emplace_back(static_cast<int64_t>(v), text);
    }
    descriptions_.emplace_back(p, std::move(list));
    skip_statement();
}

// VAL_TABLE_ name value "text" ... ;  Read for its syntax: a table stands
// alone (no statement of the format ties it to a signal; editors write the
// table's texts out again as VAL_ lines of each signal that uses it).
void Reader::read_value_table() {
    next();
    skip_statement();
}

// SIG_VALTYPE_ id signal : 1|2;
void Reader::read_value_type() {
    next();
    Pending p;
    p.where = here();
    uint64_t id = 0, type = 0;
    if (!read_integer(&id, "the message identifier") || !read_identifier(&p.signal, "the signal"))
        return skip_statement();
    // The colon is accepted but not required.
    if (punct(':')) next();
    if (!read_integer(&type, "the value type")) return skip_statement();
    p.key = static_cast<uint32_t>(id);
    // The type is not judged here, since that needs the signal's length; apply_pending() does it.
    value_types_.emplace_back(p, static_cast<int>(type));
    skip_statement();
}

// SG_MUL_VAL_ id signal multiplexor a-b, c-d ;
void Reader::read_mux_values() {
    next();
    MuxValues m;
    m.where = here();
    uint64_t id = 0;
    if (!read_integer(&id, "the message identifier") || !read_identifier(&m.signal, "the signal") ||
        !read_identifier(&m.multiplexor, "the multiplexor"))
        return skip_statement();
    m.key = static_cast<uint32_t>(id);
    // Reads pairs such as 0-3, 5-5 up to the ';'; the comma between them may be absent. One bad
    // pair discards the statement, as nothing is stored before the loop ends.
    while (!punct(';') && !is(Token::End)) {
        uint64_t low = 0, high = 0;
        if (!read_integer(&low, "a multiplexer value") || !expect_punct('-', "in a value range") ||
            !read_integer(&high, "a multiplexer value")) {
            mistake(m.where, "multiplexer values of signal " + m.signal + " not read");
            return skip_statement();
        }
        m.ranges.emplace_back(low, high);
        if (punct(',')) next();
    }
    mux_values_.push_back(m);
    skip_statement();
}

// Attaches the collected statements to their signals and messages. It has to run before resolve(),
// which reads the attributes and value types set here and then moves the signals out of the
// RawMessage, beyond the reach of signal_of().
void Reader::apply_pending() {
    // Applied in file order, so of two comments on one object the later stays.
    for (const auto& c : comments_) {
        if (c.kind == "BO_") {
            if (RawMessage* m = message_of(c.key)) m->message->comment = c.value;
        } else if (RawSignal* s = signal_of(c.key, c.signal)) {
            s->signal.comment = c.value;
        }
    }
    // Defaults first, then the values set; enumerations by name.
    auto text_of = [&](const std::string& name, const std::string& value, bool numeric) {
        // An enumeration's value may be given as an index: with "A","B","C" the value 2 becomes
        // "C". An index past the end keeps its digits, and so does "-1", which strtoull() wraps to
        // a huge number.
        auto d = definitions_.find(name);
        if (numeric && d != definitions_.end() && !d->second.enumeration.empty()) {
            size_t i = std::strtoull(value.c_str(), nullptr, 10);
            if (i < d->second.enumeration.size()) return d->second.enumeration[i];
        }
        return value;
    };
    for (auto& m : messages_) {
        // Also keeps the loop from the null message of an unreadable BO_ line.
        if (m.dropped) continue;
        for (const auto& [name, d] : definitions_) {
            if (!d.has_fallback) continue;
            if (d.object == "BO_") m.message->attributes[name] = d.fallback;
            if (d.object == "SG_")
                for (auto& s : m.signals) s.signal.attributes[name] = d.fallback;
        }
    }
    // Runs after the defaults, so that a value set in the file overwrites them.
    for (const auto& a : attributes_) {
        std::string v = text_of(a.name, a.value, a.numeric);
        if (a.kind == "BO_") {
            if (RawMessage* m = message_of(a.key)) m->message->attributes[a.name] = v;
        } else if (RawSignal* s = signal_of(a.key, a.signal)) {
            s->signal.attributes[a.name] = v;
        }
    }
    for (auto& entry : descriptions_) {
        const Pending& p = entry.first;
        const auto& list = entry.second;
        RawSignal* s = signal_of(p.key, p.signal);
        if (!s) continue;
        // order lists the positions in the file by rising value, and listed is its inverse. For 3
        // "Error", 0 "Off", order is {1, 0}: "Off" moves to 0 and "Error" to 1, so listed is {1,
        // 0}. The stable sort keeps equal values in file order.
        std::vector<size_t> order(list.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].first < list[b].first; });
        // descriptions sorted by value; listed maps file order onto them
        std::vector<std::pair<int64_t, std::string>> sorted;
        std::vector<size_t> listed(list.size());
        for (size_t i = 0; i < order.size(); ++i) {
            listed[order[i]] = i;
            sorted.push_back(list[order[i]]);
        }
        // A second VAL_ for the same signal replaces the first instead of adding to it.
        s->signal.descriptions = std::move(sorted);
        s->signal.listed = std::move(listed);
    }
    for (const auto& [p, type] : value_types_) {
        RawSignal* s = signal_of(p.key, p.signal);
        if (!s || s->dropped) continue;
        telksig_layout& l = s->signal.layout;
        // A float type replaces the signedness from the SG_ line and must match the length
        // exactly: 1 needs 32 bits, 2 needs 64. Type 0 leaves the integer kind. Decoding a
        // mismatch as an integer would give wrong values, so the signal is left out.
        if (type == 1 && l.length == 32) {
            l.kind = TELKSIG_FLOAT;
        } else if (type == 2 && l.length == 64) {
            l.kind = TELKSIG_DOUBLE;
        } else if (type != 0) {
            mistake(p.where, "value type " + std::to_string(type) + " does not fit the " +
                                 std::to_string(l.length) + " bits of signal " + p.signal + ": left out");
            s->dropped = true;
        }
    }
}

// Multiplexing, J1939 identity and the compiled layouts of one message.
void Reader::resolve(RawMessage& m) {
    telksig_message& msg = *m.message;
    // May come from the attribute's default as well as from a BA_ line, which apply_pending() has
    // already merged.
    auto frame = msg.attributes.find("VFrameFormat");
    msg.j1939 = msg.extended && frame != msg.attributes.end() && frame->second == "J1939PG";
    if (msg.j1939) msg.pgn = j1939_pgn(msg.id);

    for (auto& s : m.signals) {
        if (s.dropped) continue;
        const telksig_layout& l = s.signal.layout;
        // Does two jobs: it tells whether the signal's bits lie within the message, and fills in
        // the extraction plan.
        if (!plan_extraction(l.start, l.length, l.byte_order == TELKSIG_BIG_ENDIAN, msg.length,
                             &s.signal.extraction)) {
            mistake(s.where, "signal " + s.signal.name + " does not fit in the " + std::to_string(msg.length) +
                                 " bytes of message " + msg.name + ": left out");
            s.dropped = true;
        }
    }
    // Each multiplexed signal's multiplexor: from SG_MUL_VAL_, else the
    // message's one multiplexor that is not itself multiplexed.
    std::vector<std::string> parent(m.signals.size());
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> ranges(m.signals.size());
    // Candidates for a plain mN: signals marked M but not mNM, since the latter depend on another
    // themselves.
    std::vector<size_t> top;
    for (size_t i = 0; i < m.signals.size(); ++i)
        if (!m.signals[i].dropped && m.signals[i].signal.layout.multiplexor && !m.signals[i].multiplexed)
            top.push_back(i);
    for (size_t i = 0; i < m.signals.size(); ++i) {
        RawSignal& s = m.signals[i];
        if (s.dropped || !s.multiplexed) continue;
        bool explicit_values = false;
        // Both come from the same file number: this key is rebuilt from the message, the index's
        // was taken from the SG_MUL_VAL_ line.
        auto given = mux_index_.find({frame_key(msg.id, msg.extended), s.signal.name});
        if (given != mux_index_.end())
            for (const MuxValues* v : given->second) {
                parent[i] = v->multiplexor;
                // Several statements for one signal add up their ranges.
                ranges[i].insert(ranges[i].end(), v->ranges.begin(), v->ranges.end());
                explicit_values = true;
            }
        // Explicit ranges take the place of the N in mN, and such a signal does not need the
        // message to have a single top multiplexor.
        if (explicit_values) continue;
        // With none or several there is no telling which multiplexor N refers to, and a guess
        // would decode wrong data.
        if (top.size() != 1) {
            mistake(s.where, "signal " + s.signal.name + " of message " + msg.name + " has " +
                                 (top.empty() ? "no" : "more than one") + " multiplexor to depend on: left out");
            s.dropped = true;
            continue;
        }
        parent[i] = m.signals[top[0]].signal.name;
        ranges[i] = {{s.mux_value, s.mux_value}};
    }
    // Each signal's multiplexor by index; a missing or dropped one, one that
    // is no multiplexor, or a cycle leaves the signal out (and what depends
    // on it, in turn).
    std::vector<int> index_of(m.signals.size(), -1);
    // Holds the end of the report for signals to be left out; empty means no problem found so far.
    std::vector<std::string> problem(m.signals.size());
    for (size_t i = 0; i < m.signals.size(); ++i) {
        // Signals without a multiplexor keep index -1, which ends a walk below as sound.
        if (m.signals[i].dropped || parent[i].empty()) continue;
        auto it = m.by_name.find(parent[i]);
        if (it == m.by_name.end() || m.signals[it->second].dropped)
            problem[i] = ": its multiplexor " + parent[i] + " is missing: left out";
        else if (!m.signals[it->second].signal.layout.multiplexor)
            problem[i] = ": " + parent[i] + " is no multiplexor: left out";
        else
            index_of[i] = static_cast<int>(it->second);
    }
    // Walk each chain of multiplexors once: 1 on the current walk, 2 sound,
    // 3 left out.
    std::vector<char> state(m.signals.size(), 0);
    // Follows each signal up its multiplexors until one whose fate is known, one without a parent,
    // or one already on this walk. That last case is a cycle: with A under B and B under A, the
    // walk from A marks both 1 and returns to A. The verdict on the last signal then holds for the
    // whole walk, so a chain is not followed twice.
    for (size_t i = 0; i < m.signals.size(); ++i) {
        std::vector<size_t> walk;
        size_t k = i;
        while (state[k] == 0 && !m.signals[k].dropped && problem[k].empty() && index_of[k] >= 0) {
            state[k] = 1;
            walk.push_back(k);
            k = static_cast<size_t>(index_of[k]);
        }
        bool bad = state[k] == 1 || state[k] == 3 || m.signals[k].dropped || !problem[k].empty();
        if (state[k] == 1) problem[k] = ": its multiplexors depend on each other: left out";
        if (state[k] == 0) state[k] = bad ? 3 : 2;
        for (size_t w : walk) {
            state[w] = bad ? 3 : 2;
            // The signal that caused the failure keeps its own text; those below it name the
            // multiplexor they lost.
            if (bad && problem[w].empty()) problem[w] = ": left out with its multiplexor " + parent[w];
        }
    }
    // Drops are made after the walks, and reported in file order. Signals dropped earlier were
    // reported then and are passed over.
    for (size_t i = 0; i < m.signals.size(); ++i)
        if (!m.signals[i].dropped && !problem[i].empty()) {
            mistake(m.signals[i].where, "signal " + m.signals[i].signal.name + " of message " + msg.name + problem[i]);
            m.signals[i].dropped = true;
        }

    // The signals that stay, in file order, with multiplexor slots.
    std::vector<int> new_index(m.signals.size(), -1);
    for (size_t i = 0; i < m.signals.size(); ++i) {
        if (m.signals[i].dropped) continue;
        new_index[i] = static_cast<int>(msg.signals.size());
        // From here on the signal lives in msg.signals; the one left in m.signals is moved from,
        // and only its index is still used.
        msg.signals.push_back(std::move(m.signals[i].signal));
    }
    // Slots number the multiplexors from 0 in file order; other signals keep the negative slot
    // that the ranking below tests for.
    int slots = 0;
    for (auto& s : msg.signals)
        if (s.layout.multiplexor) s.slot = slots++;
    // Leaves out the whole message; run() tests dropped again after resolve() for this case.
    if (slots > kMaxMultiplexors) {
        mistake(m.where, "message " + msg.name + " has more than " + std::to_string(kMaxMultiplexors) +
                             " multiplexors: left out");
        m.dropped = true;
        return;
    }
    for (size_t i = 0; i < m.signals.size(); ++i) {
        if (new_index[i] < 0 || index_of[i] < 0) continue;
        telksig_signal& s = msg.signals[new_index[i]];
        // These pointers lead into msg.signals, so they are set once it is complete: a later
        // push_back() would leave them dangling. The parent is present, since the walk dropped
        // signals whose multiplexor was left out.
        s.parent = &msg.signals[new_index[index_of[i]]];
        s.parent_slot = s.parent->slot;
        s.ranges = ranges[i];
        s.layout.multiplexed = 1;
    }
    // Multiplexors in dependency order (parents first): by the length of
    // their chain, which the walk above made finite.
    std::vector<std::pair<size_t, const telksig_signal*>> ranked;
    for (const auto& sig : msg.signals) {
        if (sig.slot < 0) continue;
        // A top multiplexor has depth 0, one selected by it 1, and so on, so sorting by depth puts
        // parents first. The stable sort keeps file order among equals.
        size_t depth = 0;
        for (const telksig_signal* p = sig.parent; p; p = p->parent) ++depth;
        ranked.emplace_back(depth, &sig);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const telksig_signal*> order;
    for (const auto& r : ranked) order.push_back(r.second);
    msg.multiplexors = order;
    // J1939 reserves the top raw values of a parameter for "error" and "not available"; a single
    // bit has no room for them. The kind is final here, as value types were applied earlier, so
    // floats are ruled out.
    for (auto& s : msg.signals)
        s.j1939_ranges = msg.j1939 && s.layout.length >= 2 &&
                         (s.layout.kind == TELKSIG_UNSIGNED || s.layout.kind == TELKSIG_SIGNED);
}

bool Reader::run(std::vector<std::unique_ptr<telksig_message>>* out) {
    while (!is(Token::End)) {
        // For a Bad token the text is the lexer's own description of the fault.
        if (is(Token::Bad)) {
            mistake(here(), tok_.text);
            next();
            skip_statement();
            continue;
        }
        if (!is(Token::Identifier)) {
            mistake(here(), "expected a section keyword");
            skip_statement();
            continue;
        }
        // A copy, because the readers move tok_ on while kw is needed again at the end of the
        // loop.
        const std::string kw = tok_.text;
        // The sections decoding needs, one reader each.
        static const struct {
            const char* keyword;
            void (Reader::*read)();
        } kSections[] = {
            {"BO_", &Reader::read_message},
            {"SG_", &Reader::read_signal},
            {"CM_", &Reader::read_comment},
            {"BA_DEF_", &Reader::read_attribute_definition},
            {"BA_DEF_REL_", &Reader::read_relation_definition},
            {"BA_DEF_DEF_", &Reader::read_attribute_default},
            {"BA_", &Reader::read_attribute},
            {"VAL_", &Reader::read_value_descriptions},
            {"VAL_TABLE_", &Reader::read_value_table},
            {"SIG_VALTYPE_", &Reader::read_value_type},
            {"SG_MUL_VAL_", &Reader::read_mux_values},
        };
        auto section = std::find_if(std::begin(kSections), std::end(kSections),
                                    [&](const auto& e) { return kw == e.keyword; });
        if (section != std::end(kSections)) {
            (this->*section->read)();        } else if (kw == "NS_") {
            // The list of section names ends where the bit timing starts.
            next();
            // skip_statement() would not do here: the listed names are keywords themselves, each
            // opening a line, and it would stop at the first one.
            while (!is(Token::End) && !(is(Token::Identifier) && tok_.first_on_line &&
                                       (tok_.text == "BS_" || tok_.text == "BU_" || tok_.text == "BO_")))
                next();
        } else if (kw == "VERSION" || kw == "BS_" || kw == "BU_") {
            // These three have no closing ';' to look for, so they end with their line.
            unsigned line = tok_.line;
            next();
            skip_line(line);
        } else {
            // Sections decoding does not need, known or not.
            next();
            skip_statement();
        }
        // Another section ends the message, so a stray SG_ after it is reported instead of joining
        // the last BO_.
        if (kw != "BO_" && kw != "SG_") current_ = nullptr;
    }
    // The order is fixed: statements are attached, then the multiplexer index is built from the
    // finished mux_values_, and then each message is resolved with both.
    apply_pending();
    for (const auto& v : mux_values_) mux_index_[{v.key, v.signal}].push_back(&v);
    for (auto& m : messages_) {
        if (m.dropped) continue;
        resolve(m);
        if (!m.dropped) out->push_back(std::move(m.message));
    }
    // False after a single mistake, even though *out holds what could be read; whether to use it
    // is the caller's choice.
    return mistakes_ == 0;
}

}  // namespace

// Adds to both vectors without clearing them. Messages arrive in file order, checked and with
// their multiplexors linked.
bool read_dbc(const std::string& name, const std::string& text,
              std::vector<std::unique_ptr<telksig_message>>* messages, std::vector<std::string>* diagnostics) {
    Reader reader(name, text, diagnostics);
    return reader.run(messages);
}

}  // namespace telksig
