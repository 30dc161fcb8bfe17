// SPDX-License-Identifier: MIT
// A database owned by a test, loaded from text or files.
#ifndef SIGNALS_DB_FIXTURE_H
#define SIGNALS_DB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telksig.h"

// Wraps a telksig_db so that a test gets an empty database on construction and it is freed at the
// end of scope; copying is deleted because two owners would free it twice. Tests load text or
// files into it, then call decode(), which gathers status, message and values into a Decoded. The
// message pointer refers into the database, so Db must outlive it.
struct Db {
    telksig_db* db = nullptr;
    Db() { telksig_db_new(&db); }
    ~Db() { telksig_db_free(db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    int text(const std::string& dbc, unsigned flags = 0, const char* name = "test.dbc") {
        return telksig_db_load_text(db, name, dbc.data(), dbc.size(), flags);
    }
    std::vector<std::string> diagnostics() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < telksig_db_diagnostic_count(db); ++i) out.push_back(telksig_db_diagnostic(db, i));
        return out;
    }
    const telksig_message* message(const char* name) const { return telksig_db_message_by_name(db, name); }
};

// One decoded frame, by signal name.
struct Decoded {
    int status = -1;
    const telksig_message* message = nullptr;
    std::vector<telksig_value> values;
    const telksig_value* get(const std::string& name) const {
        for (const auto& v : values)
            if (name == v.name) return &v;
        return nullptr;
    }
};

inline Decoded decode(const telksig_db* db, uint32_t id, bool extended, const std::vector<uint8_t>& data) {
    Decoded d;
    // Room for 600 signals, cut below to the n reported; n starts at zero.
    d.values.resize(600);
    size_t n = 0;
    d.status = telksig_decode(db, id, extended, data.data(), data.size(), &d.message, d.values.data(),
                              d.values.size(), &n);
    d.values.resize(n);
    return d;
}

#endif
