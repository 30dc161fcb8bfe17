// SPDX-License-Identifier: MIT
#include "config.h"

#include <fstream>
#include <sstream>

namespace svc {

namespace {

// Parses TOML text into a tree and copies its values into typed variables, wording each mistake
// with its file and, where known, its line. TomlFile keeps the tree; a TableReader then reads one
// table of it, and its typed calls go through take(), which notes the key and looks it up. The
// first mistake is stored and makes later lookups yield nothing, so calls can be chained and
// checked once in finish(), which also searches for keys that were never noted. Nested tables get
// readers of their own, whose error passes up to the parent.
std::string at_line(const std::string& file, const toml::source_region& where, const std::string& what) {
    std::ostringstream out;
    out << file;
    if (where.begin.line > 0) out << ':' << where.begin.line;
    out << ": " << what;
    return out.str();
}

}  // namespace

std::string located(const std::string& file, const toml::node& node, const std::string& what) {
    return at_line(file, node.source(), what);
}

bool TomlFile::load_text(std::string_view text, const std::string& name, std::string& error) {
    name_ = name;
    try {
        // When parse throws, the assignment does not happen: root_ keeps its earlier tree although
        // name_ already holds the new name.
        root_ = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        error = at_line(name, e.source(), std::string(e.description()));
        return false;
    }
    return true;
}

bool TomlFile::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return load_text(text.str(), path, error);
}

// The table is held by reference, so the tree it belongs to must outlive the reader and must not
// be reloaded meanwhile.
TableReader::TableReader(const toml::table& table, std::string file, std::string prefix)
    : table_(table), file_(std::move(file)), prefix_(std::move(prefix)) {}

// Inside the sub-table "bus", the key "speed" is reported as "bus.speed"; at the root it stays
// "speed".
std::string TableReader::qualified(const char* key) const {
    return prefix_.empty() ? std::string(key) : prefix_ + "." + key;
}

void TableReader::mistake(const toml::node& node, const std::string& what) {
    if (error_.empty()) error_ = located(file_, node, what);
}

// A null result means either that the key is absent or that a mistake is already stored. In both
// cases the callers leave their output alone, which is what preserves the defaults.
const toml::node* TableReader::take(const char* key) {
    read_.insert(key);
    if (!error_.empty()) return nullptr;
    return table_.get(key);
}

TableReader& TableReader::text(const char* key, std::string& out) {
    if (const toml::node* n = take(key)) {
        if (auto v = n->value<std::string>()) out = *v;
        else mistake(*n, qualified(key) + " must be a string");
    }
    return *this;
}

TableReader& TableReader::integer(const char* key, long long& out, long long min, long long max) {
    if (const toml::node* n = take(key)) {
        if (!n->is_integer()) {
            mistake(*n, qualified(key) + " must be an integer");
        } else {
            long long v = n->as_integer()->get();
            if (v < min || v > max)
                mistake(*n, qualified(key) + " must be from " + std::to_string(min) + " to " +
                                std::to_string(max));
            else
                out = v;
        }
    }
    return *this;
}

TableReader& TableReader::integer(const char* key, int& out, int min, int max) {
    // Starting from the current value lets an absent or rejected key write the same value back. An
    // accepted one lies between two int limits, so the cast loses nothing.
    long long v = out;
    integer(key, v, min, max);
    out = static_cast<int>(v);
    return *this;
}

TableReader& TableReader::number(const char* key, double& out, double min, double max) {
    if (const toml::node* n = take(key)) {
        if (!n->is_number()) {
            mistake(*n, qualified(key) + " must be a number");
        } else {
            double v = n->value<double>().value_or(0.0);
            // Written as a negation so that NaN, which TOML allows and which fails both
            // comparisons, is rejected too.
            if (!(v >= min && v <= max)) {
                std::ostringstream range;
                range << qualified(key) << " must be from " << min << " to " << max;
                mistake(*n, range.str());
            } else {
                out = v;
            }
        }
    }
    return *this;
}

TableReader& TableReader::boolean(const char* key, bool& out) {
    if (const toml::node* n = take(key)) {
        if (auto v = n->value<bool>()) out = *v;
        else mistake(*n, qualified(key) + " must be true or false");
    }
    return *this;
}

TableReader& TableReader::texts(const char* key, std::vector<std::string>& out) {
    if (const toml::node* n = take(key)) {
        const toml::array* a = n->as_array();
        if (!a) {
            mistake(*n, qualified(key) + " must be an array of strings");
            return *this;
        }
        // Collected separately so that a wrong item halfway leaves out untouched; a valid array
        // replaces the default list rather than extending it.
        std::vector<std::string> values;
        for (const toml::node& item : *a) {
            auto v = item.value<std::string>();
            if (!v) {
                mistake(item, qualified(key) + " must be an array of strings");
                return *this;
            }
            values.push_back(*v);
        }
        out = std::move(values);
    }
    return *this;
}

TableReader& TableReader::table(const char* key, const std::function<void(TableReader&)>& read) {
    if (const toml::node* n = take(key)) {
        const toml::table* t = n->as_table();
        if (!t) {
            mistake(*n, qualified(key) + " must be a table");
            return *this;
        }
        TableReader sub(*t, file_, qualified(key));
        read(sub);
        std::string error;
        // This cannot overwrite an earlier mistake, since take() would have returned null and the
        // sub-table would not have been read.
        if (!sub.finish(error)) error_ = error;
    }
    return *this;
}

TableReader& TableReader::tables(const char* key, const std::function<void(TableReader&)>& read) {
    if (const toml::node* n = take(key)) {
        const toml::array* a = n->as_array();
        // The dereference of as_table() in the loop relies on this check that the items are
        // tables.
        if (!a || !a->is_array_of_tables()) {
            mistake(*n, qualified(key) + " must be an array of tables ([[" + qualified(key) + "]])");
            return *this;
        }
        for (const toml::node& item : *a) {
            // Each element starts with an empty set of read keys, so a key read in one is not
            // excused in the next. They share one prefix; the line number tells them apart in
            // messages.
            TableReader sub(*item.as_table(), file_, qualified(key));
            read(sub);
            std::string error;
            if (!sub.finish(error)) {
                error_ = error;
                break;
            }
        }
    }
    return *this;
}

TableReader& TableReader::known(const char* key) {
    read_.insert(key);
    return *this;
}

TableReader& TableReader::fail(const char* key, const std::string& what) {
    if (!error_.empty()) return *this;
    // An absent key is placed at its table (an inline table's own line).
    if (const toml::node* n = table_.get(key)) mistake(*n, qualified(key) + ": " + what);
    else mistake(table_, qualified(key) + ": " + what);
    return *this;
}

bool TableReader::finish(std::string& error) {
    // A stored mistake takes precedence over unknown keys. The table iterates in key order, so of
    // several unknown keys the alphabetically first is named, not the topmost in the file.
    if (error_.empty()) {
        for (const auto& [key, node] : table_) {
            std::string name(key.str());
            if (!read_.count(name)) {
                error_ = at_line(file_, key.source(), "unknown key " + qualified(name.c_str()));
                break;
            }
        }
    }
    if (error_.empty()) return true;
    error = error_;
    return false;
}

}  // namespace svc
