/*
 * Serialises a JSON value to one fixed text, so that equal content gives equal bytes and thus an
 * equal hash. _write walks the value recursively and appends to a single string, sorting object
 * keys and putting a space after each comma and colon; _write_string handles both keys and string
 * values. Changing a separator, an escape or the key order changes each hash taken over the
 * affected text. sha256_hex hashes the bytes it is given and does no canonicalising itself.
 */
#include "workspace/canonical_json.h"

#include <QCryptographicHash>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace wh::workspace {

namespace {

void _append_u_escape(std::string& out, unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit & 0xFFFFu);
    out += buffer;
}

void _write_string(std::string& out, const std::string& utf8, bool ascii_only) {
    out += '"';
    // Decoding through QString turns malformed UTF-8 into replacement characters, so the
    // text is always one well-formed sequence of code points.
    const QString text = QString::fromStdString(utf8);
    // Whole code points are needed here, because a character above U+FFFF must be seen as one
    // value before it is split into two escapes.
    const std::u32string points = text.toStdU32String();
    for (const char32_t c : points) {
        switch (c) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\b':
                out += "\\b";
                continue;
            case U'\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        // Control characters without a short form are escaped in both modes. U+007F lies outside
        // the plain range below, so it is escaped with ascii_only and written raw otherwise.
        if (c < 0x20) {
            _append_u_escape(out, c);
        } else if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if (!ascii_only) {
            out += QString::fromUcs4(&c, 1).toStdString();
        } else if (c <= 0xFFFF) {
            _append_u_escape(out, c);
        } else {
            const char32_t v = c - 0x10000;
            _append_u_escape(out, 0xD800 + (v >> 10));
            _append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

void _write(std::string& out, const Json& value, bool ascii_only) {
    switch (value.type()) {
        case Json::value_t::object: {
            // Sorting pointers avoids copying the keys; they stay valid because the value is not
            // changed during the walk.
            std::vector<const std::string*> keys;
            keys.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
            // UTF-8 byte order is code point order.
            std::sort(keys.begin(), keys.end(),
                      [](const std::string* a, const std::string* b) { return *a < *b; });
            out += '{';
            bool first = true;
            for (const std::string* key : keys) {
                if (!first) out += ", ";
                first = false;
                _write_string(out, *key, ascii_only);
                out += ": ";
                _write(out, value.at(*key), ascii_only);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ", ";
                first = false;
                _write(out, item, ascii_only);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            _write_string(out, value.get_ref<const std::string&>(), ascii_only);
            return;
        case Json::value_t::number_float: {
            // The search includes "n" because dump() writes a non-finite number as null, which
            // must not become "null.0". An exponent form such as 1e+30 is left alone too.
            const std::string text = value.dump();
            out += text;
            // Integral floats keep their fraction ("2.0"), as the other side writes them.
            if (text.find_first_of(".eEn") == std::string::npos) out += ".0";
            return;
        }
        // Integers, booleans and null contain no strings or keys, so the ascii_only choice does
        // not affect them.
        default:
            out += value.dump();
            return;
    }
}

}  // namespace

std::string canonical_json(const Json& value, bool ascii_only) {
    std::string out;
    _write(out, value, ascii_only);
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace wh::workspace
