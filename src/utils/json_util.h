#pragma once
// Small helpers for reading and writing JSON the way the program's files expect:
// ordered keys, UTF-8 with non-ASCII characters kept, indent 2, crash-safe writes.
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wh {

using Json = nlohmann::ordered_json;

inline std::string to_std(const QString& s) {
    return s.toStdString();
}
inline QString from_std(const std::string& s) {
    return QString::fromStdString(s);
}

// A value "as text": strings as they are, numbers and booleans in their usual written
// form (1, 2.5, True, False), null as "None", arrays and objects as compact JSON.
// Non-integer numbers use the shortest text that reads back to the same value: 1.1 stays
// "1.1", whole values keep one decimal ("3.0", "-0.0"), and values of 1e16 and above or
// below 1e-4 are written with an exponent ("1e+21", "1e-05").
QString json_as_text(const Json& value);
// The text under `key`, as text; `fallback` when the key is missing or null.
QString json_text(const Json& object, const std::string& key, const QString& fallback = {});
// Truthiness: null, false, 0, "", [] and {} are false; everything else is true.
bool json_truthy(const Json& value);
bool json_truthy(const Json& object, const std::string& key);

// Serialises with indent 2 and non-ASCII characters unescaped.
std::string dump_pretty(const Json& value);

// The JSON parser's message without its echo of the text it read ("; last read: '...'"),
// which may be a piece of a password or a private key. Other messages stay as they are.
QString json_parser_message(const std::exception& e);

struct JsonReadResult {
    std::optional<Json> value;  // absent when the file is missing, unreadable or invalid
    QString error;              // why, when absent
    bool missing = false;
};
JsonReadResult read_json_file(const QString& path);

// Writes `value` through a temporary file beside `path`, flushed and synced, then renamed
// over the target: a crash leaves either the old or the new file whole. Creates folders.
// With `owner_only`, the file is readable and writable by its owner alone (files that hold
// scrambled secrets).
bool write_json_file_atomic(const QString& path, const Json& value, QString* error = nullptr,
                            bool owner_only = false);
// Same durability rule for raw bytes. `before_rename` (tests) is called with the temporary
// file's path once it is written and synced, just before it replaces the target.
//
// The temporary file is named so no person would choose the name: "." + the target's name +
// ".wh-save-" + six random letters or digits (see is_atomic_write_leftover_name). With
// `owner_only` the file is 0600 from its creation; otherwise an existing target keeps its modes
// and a new one gets the process's ordinary modes. Folders it creates are owner-only.
bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                       bool owner_only = false,
                       const std::function<void(const QString&)>& before_rename = {});
// True for the names write_file_atomic gives its temporary files (whatever the target).
bool is_atomic_write_leftover_name(const QString& file_name);

}  // namespace wh
