// SPDX-License-Identifier: MIT
// The database handle: loading, lookups, and the getters of messages and
// signals.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "model.h"

namespace {

// The three indexes hold plain pointers to the objects that db->messages owns, so they are rebuilt
// whole after a load rather than patched. A pointer left over from a replaced message would
// dangle.
void rebuild_lookups(telksig_db* db) {
    db->by_key.clear();
    db->by_pgn.clear();
    db->by_name.clear();
    for (const auto& m : db->messages) {
        db->by_key[frame_key(m->id, m->extended)] = m.get();
        // The assignment lets the last message of a parameter group win, so of two J1939 messages
        // with one PGN the later in the list answers for unknown source addresses.
        if (m->j1939) db->by_pgn[m->pgn] = m.get();
        // emplace() does not overwrite: where two messages share a name, the first entry stays.
        db->by_name.emplace(m->name, m.get());
    }
}

// Reads into local vectors first, so a strict load that finds mistakes returns with the database's
// messages and lookups untouched, though its diagnostics are kept. Without the strict flag the
// mistakes are only reported, and the messages that could be read are merged.
int load(telksig_db* db, const std::string& name, const std::string& text, unsigned flags) {
    std::vector<std::unique_ptr<telksig_message>> loaded;
    std::vector<std::string> diagnostics;
    bool clean = telksig::read_dbc(name, text, flags & TELKSIG_LOAD_STRICT, &loaded, &diagnostics);
    db->diagnostics.insert(db->diagnostics.end(), diagnostics.begin(), diagnostics.end());
    if (!clean && (flags & TELKSIG_LOAD_STRICT)) return TELKSIG_ERR_MISTAKES;
    // A later file's message replaces an earlier one with its identifier.
    for (auto& m : loaded) {
        uint32_t key = frame_key(m->id, m->extended);
        bool replaced = false;
        for (auto& old : db->messages)
            if (frame_key(old->id, old->extended) == key) {
                // The newcomer takes the old one's place in the list, so other messages keep their
                // index. The old object ends here, and with it the pointers callers got to it or
                // its signals.
                old = std::move(m);
                replaced = true;
                break;
            }
        if (!replaced) db->messages.push_back(std::move(m));
    }
    // Must follow the merge, which may have released messages the lookups still point to.
    rebuild_lookups(db);
    return TELKSIG_OK;
}

// Appends the whole file to *out. On failure errno tells the reason, which telksig_db_load() turns
// into text.
bool read_file(const char* path, std::string* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    // fread() returns 0 at the end of the file and on an error alike; ferror() tells them apart.
    // errno is saved because fclose() may change it.
    bool ok = !std::ferror(f);
    int saved = errno;
    std::fclose(f);
    errno = saved;
    return ok;
}

// The result points into the map's own string, so it lasts as long as that attribute does. An
// absent attribute gives null, an empty one "".
const char* attribute(const Attributes& a, const char* name) {
    if (!name) return nullptr;
    auto it = a.find(name);
    return it == a.end() ? nullptr : it->second.c_str();
}

}  // namespace

extern "C" {

// The nothrow form gives null instead of an exception, which must not cross the C interface.
TELKSIG_API int telksig_db_new(telksig_db** db) {
    if (!db) return TELKSIG_ERR_INVALID_PARAMETER;
    *db = new (std::nothrow) telksig_db;
    return *db ? TELKSIG_OK : TELKSIG_ERR_NO_MEMORY;
}

TELKSIG_API void telksig_db_free(telksig_db* db) { delete db; }

TELKSIG_API int telksig_db_load_text(telksig_db* db, const char* name, const char* text, size_t length,
                                     unsigned flags) {
    // A null text is accepted with length 0 and reads as an empty file.
    if (!db || (!text && length)) return TELKSIG_ERR_INVALID_PARAMETER;
    try {
        return load(db, name ? name : "<text>", std::string(text ? text : "", length), flags);
    } catch (const std::bad_alloc&) {
        return TELKSIG_ERR_NO_MEMORY;
    }
}

TELKSIG_API int telksig_db_load(telksig_db* db, const char* path, unsigned flags) {
    if (!db || !path) return TELKSIG_ERR_INVALID_PARAMETER;
    try {
        std::string text;
        if (!read_file(path, &text)) {
            // Building the diagnostic may itself change errno, so it is put back for the caller to
            // inspect after TELKSIG_ERR_FILE.
            int saved = errno;
            db->diagnostics.push_back(std::string(path) + ": " + std::strerror(saved));
            errno = saved;
            return TELKSIG_ERR_FILE;
        }
        return load(db, path, text, flags);
    } catch (const std::bad_alloc&) {
        return TELKSIG_ERR_NO_MEMORY;
    }
}

// The catalogue lives in share/telematics-kit/ of the prefix the library
// was installed in, found from the library's own path (lib/ or
// lib/<triplet>/); the build tree keeps a copy beside its lib/.
TELKSIG_API const char* telksig_j1939_path(void) {
    // Worked out once, at the first call; a later change of the environment has no effect. The
    // static string also keeps the returned pointer valid.
    static const std::string path = [] {
        const char* env = std::getenv("TELKSIG_J1939_DBC");
        // Taken as given, without a check that it can be read: a wrong path shows up as
        // TELKSIG_ERR_FILE when it is loaded.
        if (env && *env) return std::string(env);
        Dl_info info{};
        std::string dir;
        if (dladdr(reinterpret_cast<void*>(&telksig_j1939_path), &info) && info.dli_fname) {
            dir = info.dli_fname;
            // Keeps the trailing slash: "/usr/lib/libx.so" becomes "/usr/lib/". Without a slash
            // rfind() gives npos, npos + 1 wraps to 0, and the directory is empty, which makes the
            // candidates relative to the working directory.
            dir = dir.substr(0, dir.rfind('/') + 1);
        }
        for (const char* up : {TELKSIG_DATADIR_FROM_LIBDIR, "../share/telematics-kit/j1939.dbc"}) {
            std::string candidate = dir + up;
            if (access(candidate.c_str(), R_OK) == 0) return candidate;
        }
        return std::string(TELKSIG_INSTALLED_CATALOGUE);
    }();
    return path.c_str();
}

TELKSIG_API int telksig_db_load_j1939(telksig_db* db, unsigned flags) {
    return telksig_db_load(db, telksig_j1939_path(), flags);
}

TELKSIG_API size_t telksig_db_diagnostic_count(const telksig_db* db) { return db ? db->diagnostics.size() : 0; }

TELKSIG_API const char* telksig_db_diagnostic(const telksig_db* db, size_t index) {
    // The text belongs to the database; a further load may grow the vector and move it.
    return db && index < db->diagnostics.size() ? db->diagnostics[index].c_str() : nullptr;
}

TELKSIG_API size_t telksig_db_message_count(const telksig_db* db) { return db ? db->messages.size() : 0; }

TELKSIG_API const telksig_message* telksig_db_message(const telksig_db* db, size_t index) {
    return db && index < db->messages.size() ? db->messages[index].get() : nullptr;
}

TELKSIG_API const telksig_message* telksig_db_message_by_name(const telksig_db* db, const char* name) {
    if (!db || !name) return nullptr;
    auto it = db->by_name.find(name);
    return it == db->by_name.end() ? nullptr : it->second;
}

TELKSIG_API const telksig_message* telksig_db_find(const telksig_db* db, uint32_t id, int extended) {
    if (!db) return nullptr;
    // An exact identifier wins. Only an extended one falls back to its parameter group, since
    // source address and priority differ between senders: with 0x18FEF100 in the file, a frame
    // 0x18FEF117 is found through PGN 0xFEF1.
    auto it = db->by_key.find(frame_key(id, extended != 0));
    if (it != db->by_key.end()) return it->second;
    if (!extended || db->by_pgn.empty()) return nullptr;
    auto j = db->by_pgn.find(j1939_pgn(id));
    return j == db->by_pgn.end() ? nullptr : j->second;
}

TELKSIG_API const char* telksig_message_name(const telksig_message* m) { return m ? m->name.c_str() : nullptr; }
TELKSIG_API uint32_t telksig_message_id(const telksig_message* m) { return m ? m->id : 0; }
TELKSIG_API int telksig_message_extended(const telksig_message* m) { return m && m->extended; }
TELKSIG_API int telksig_message_is_j1939(const telksig_message* m) { return m && m->j1939; }
TELKSIG_API uint32_t telksig_message_pgn(const telksig_message* m) { return m ? m->pgn : 0; }
TELKSIG_API unsigned telksig_message_length(const telksig_message* m) { return m ? m->length : 0; }
TELKSIG_API const char* telksig_message_comment(const telksig_message* m) {
    return m ? m->comment.c_str() : nullptr;
}
TELKSIG_API const char* telksig_message_attribute(const telksig_message* m, const char* name) {
    return m ? attribute(m->attributes, name) : nullptr;
}
TELKSIG_API size_t telksig_message_signal_count(const telksig_message* m) { return m ? m->signals.size() : 0; }
TELKSIG_API const telksig_signal* telksig_message_signal(const telksig_message* m, size_t index) {
    return m && index < m->signals.size() ? &m->signals[index] : nullptr;
}
TELKSIG_API const telksig_signal* telksig_message_signal_by_name(const telksig_message* m, const char* name) {
    if (!m || !name) return nullptr;
    for (const auto& s : m->signals)
        if (s.name == name) return &s;
    return nullptr;
}

TELKSIG_API const char* telksig_signal_name(const telksig_signal* s) { return s ? s->name.c_str() : nullptr; }
TELKSIG_API const char* telksig_signal_unit(const telksig_signal* s) { return s ? s->unit.c_str() : nullptr; }
TELKSIG_API const char* telksig_signal_comment(const telksig_signal* s) {
    return s ? s->comment.c_str() : nullptr;
}
TELKSIG_API void telksig_signal_layout(const telksig_signal* s, telksig_layout* layout) {
    if (s && layout) *layout = s->layout;
}
TELKSIG_API const telksig_signal* telksig_signal_multiplexor(const telksig_signal* s) {
    // Null means either no signal or one that depends on no multiplexor.
    return s ? s->parent : nullptr;
}
TELKSIG_API const char* telksig_signal_attribute(const telksig_signal* s, const char* name) {
    return s ? attribute(s->attributes, name) : nullptr;
}
TELKSIG_API size_t telksig_signal_description_count(const telksig_signal* s) {
    return s ? s->descriptions.size() : 0;
}
TELKSIG_API const char* telksig_signal_description(const telksig_signal* s, size_t index, int64_t* raw) {
    // The index counts in file order, while descriptions are sorted by value. For a file listing 3
    // "Error" then 0 "Off", listed is {1, 0}, so index 0 leads to descriptions[1], which is 3
    // "Error".
    if (!s || index >= s->listed.size()) return nullptr;
    const auto& d = s->descriptions[s->listed[index]];
    if (raw) *raw = d.first;
    return d.second.c_str();
}

TELKSIG_API const char* telksig_strerror(int code) {
    switch (code) {
    case TELKSIG_OK: return "success";
    case TELKSIG_ERR_INVALID_PARAMETER: return "invalid parameter";
    case TELKSIG_ERR_NO_MEMORY: return "out of memory";
    case TELKSIG_ERR_FILE: return "file cannot be read";
    case TELKSIG_ERR_MISTAKES: return "mistakes in the DBC file";
    case TELKSIG_ERR_NO_MESSAGE: return "no such message";
    case TELKSIG_ERR_NO_SIGNAL: return "no such signal";
    case TELKSIG_ERR_RANGE: return "value out of range";
    case TELKSIG_ERR_MULTIPLEX: return "signal not selected by its multiplexor";
    case TELKSIG_ERR_CAPACITY: return "array too small";
    case TELKSIG_ERR_NOT_SUPPORTED: return "not supported";
    case TELKSIG_ERR_SHORT: return "too few data bytes";
    default: return "unknown error";
    }
}

}  // extern "C"
