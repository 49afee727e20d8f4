/*
 * Lists the child gender options and reduces text, optional or JSON input to one of them, with the
 * QString overload deciding for all.
 */
#include "utils/child_gender.h"

namespace wh {

QStringList child_gender_options() {
    QStringList options;
    for (const char* option : CHILD_GENDER_OPTIONS) options << QString::fromLatin1(option);
    return options;
}

QString normalize_child_gender(const QString& value) {
    const QString normalized = value.trimmed().toLower();
    for (const char* option : CHILD_GENDER_OPTIONS)
        if (normalized == QLatin1String(option)) return normalized;
    // Empty, absent and unknown values end here: " Female " gives "female", while "girl" gives
    // "auto".
    return QStringLiteral("auto");
}

QString normalize_child_gender(const std::optional<QString>& value) {
    return normalize_child_gender(value.value_or(QString()));
}

QString normalize_child_gender(const Json& value) {
    if (value.is_null()) return normalize_child_gender(QString());
    return normalize_child_gender(json_as_text(value));
}

}  // namespace wh
