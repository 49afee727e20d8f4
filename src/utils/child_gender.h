#pragma once
// The child gender values used across the program. "auto" lets the language model judge
// from the child's name.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "utils/json_util.h"

namespace wh {

// In display order.
inline constexpr std::array<const char*, 3> CHILD_GENDER_OPTIONS = {"auto", "male", "female"};
QStringList child_gender_options();

// The value trimmed and lower-cased when it is one of the options, else "auto".
QString normalize_child_gender(const QString& value);
QString normalize_child_gender(const std::optional<QString>& value);
// A JSON value as text (null or missing counts as absent).
QString normalize_child_gender(const Json& value);
inline QString normalize_child_gender(const char* value) {
    return normalize_child_gender(QString::fromUtf8(value));
}

}  // namespace wh
