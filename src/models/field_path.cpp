/*
 * Turns the text address of a report field into its parts and back. Both parsers try the common
 * prefix first and leave the rest to parse_child, where only a step's target may hold the
 * placeholder. That placeholder becomes index -1, which to_string turns back into the placeholder.
 */
#include "models/field_path.h"

#include <QRegularExpression>
#include <limits>

namespace wh {

namespace {

const QString COMMON_PREFIX = QStringLiteral("common.");

// The key of a child path is the rest of the line: "." does not match a line break.
std::optional<FieldPath> parse_child(const QString& text, bool allow_template) {
    static const QRegularExpression re(QStringLiteral("^children\\[([0-9]+)\\]\\.(.+)"));
    static const QRegularExpression template_re(
        QStringLiteral("^children\\[%1\\]\\.(.+)")
            .arg(QRegularExpression::escape(QLatin1String(CURRENT_CHILD_INDEX_PLACEHOLDER))));
    // A step may also name a fixed child: without the placeholder the numeric pattern below still
    // applies.
    if (allow_template) {
        const auto match = template_re.match(text);
        if (match.hasMatch()) return FieldPath::child(-1, match.captured(1));
    }
    const auto match = re.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong index = match.captured(1).toLongLong(&ok);
    // ok is false for digits beyond 64 bits; the second test stops values such as 2147483648,
    // which the cast to int could not hold.
    if (!ok || index > std::numeric_limits<int>::max()) return std::nullopt;
    return FieldPath::child(static_cast<int>(index), match.captured(2));
}

}  // namespace

FieldPath FieldPath::common(const QString& key) {
    return FieldPath{true, -1, key};
}

FieldPath FieldPath::child(int index, const QString& key) {
    return FieldPath{false, index, key};
}

std::optional<FieldPath> FieldPath::parse(const QString& text) {
    if (text.startsWith(COMMON_PREFIX)) return common(text.mid(COMMON_PREFIX.size()));
    return parse_child(text, false);
}

std::optional<FieldPath> FieldPath::parse_step_target(const QString& text) {
    if (text.startsWith(COMMON_PREFIX)) return common(text.mid(COMMON_PREFIX.size()));
    return parse_child(text, true);
}

// A common path has no child, so it comes back unchanged.
FieldPath FieldPath::with_child_index(int child_index) const {
    return is_common ? *this : child(child_index, key);
}

// Leading zeros are lost on a round trip: "children[03].gender" is written as
// "children[3].gender".
QString FieldPath::to_string() const {
    if (is_common) return COMMON_PREFIX + key;
    const QString index_text =
        index < 0 ? QLatin1String(CURRENT_CHILD_INDEX_PLACEHOLDER) : QString::number(index);
    return QStringLiteral("children[") + index_text + QStringLiteral("].") + key;
}

}  // namespace wh
