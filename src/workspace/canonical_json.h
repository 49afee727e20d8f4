#pragma once
// The canonical JSON texts whose bytes other programs reproduce: the content fingerprint
// stored on the report service, the snapshot comparison text and the recovery file names.
// Objects are written with their keys sorted by code point, items separated by ", " and
// keys by ": ", no indentation. Strings escape '"', '\\' and control characters (\n, \r,
// \t, \b, \f, else \u00xx); with `ascii_only` every character outside printable ASCII is
// written as \u escapes of four lower-case hex digits (surrogate pairs beyond the BMP).
#include <string>

#include "utils/json_util.h"

namespace wh::workspace {

std::string canonical_json(const Json& value, bool ascii_only = false);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(const std::string& bytes);

}  // namespace wh::workspace
