// SPDX-License-Identifier: MIT
// Configuration and scenario files: TOML, read with toml++. A mistake (a
// syntax error, an unknown key, a value of the wrong type or out of range)
// is reported as "FILE:LINE: what", so the user finds it in the file, and
// the caller starts nothing.
//
//   svc::TomlFile file;
//   if (!file.load(path, error)) ...
//   svc::TableReader r(file.root(), file.name());
//   r.text("device", settings.device).integer("port", settings.port, 1, 65535);
//   if (!r.finish(error)) ...        // also rejects keys nobody read
#ifndef SERVICES_COMMON_CONFIG_H
#define SERVICES_COMMON_CONFIG_H

#include <toml++/toml.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace svc {

class TomlFile {
public:
    // False with error set ("FILE:LINE: what") when the file cannot be read
    // or is not valid TOML.
    bool load(const std::string& path, std::string& error);
    // The same for text held in memory; name stands for the file in errors.
    bool load_text(std::string_view text, const std::string& name, std::string& error);
    const toml::table& root() const { return root_; }
    const std::string& name() const { return name_; }

private:
    toml::table root_;
    std::string name_;
};

// "FILE:LINE: what" for a node of a file (the line of the node, or of the
// file's start when the node has no source position).
std::string located(const std::string& file, const toml::node& node, const std::string& what);

// Reads the keys of one table, a call per key. Absent keys leave the
// output as it was (the default); the first mistake is kept and later calls
// do nothing. finish() reports it, or else the first key that no call read.
class TableReader {
public:
    TableReader(const toml::table& table, std::string file, std::string prefix = "");

    TableReader& text(const char* key, std::string& out);
    TableReader& integer(const char* key, long long& out, long long min, long long max);
    TableReader& integer(const char* key, int& out, int min, int max);
    // Integers are accepted where a number is asked for.
    TableReader& number(const char* key, double& out, double min, double max);
    TableReader& boolean(const char* key, bool& out);
    TableReader& texts(const char* key, std::vector<std::string>& out);
    // A sub-table, read by the callback with a reader of its own; its
    // mistakes are this reader's.
    TableReader& table(const char* key, const std::function<void(TableReader&)>& read);
    // An array of tables ([[key]]), each read by the callback.
    TableReader& tables(const char* key, const std::function<void(TableReader&)>& read);
    // Marks a key as known without reading it (the caller reads it itself).
    TableReader& known(const char* key);
    // Records a mistake of the caller's own at a key (for instance a time
    // going backwards, or a key that must be given); the line is the key's,
    // or the table's when the key is absent.
    TableReader& fail(const char* key, const std::string& what);

    const toml::table& raw() const { return table_; }
    bool ok() const { return error_.empty(); }
    // False with error set: the first mistake, or an unknown key.
    bool finish(std::string& error);

private:
    const toml::node* take(const char* key);
    void mistake(const toml::node& node, const std::string& what);
    std::string qualified(const char* key) const;

    const toml::table& table_;
    std::string file_;
    std::string prefix_;
    std::set<std::string> read_;
    std::string error_;
};

}  // namespace svc

#endif
