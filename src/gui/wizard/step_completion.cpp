/*
 * Decides from the report's stored values whether a step is filled. is_step_completed makes the
 * step's path concrete, checks the child index against the model and reads the field. Classroom
 * moments need one entry or a skip mark; other fields need text that is not blank.
 */
#include "gui/wizard/step_completion.h"

#include "gui/wizard/step_sequence.h"
#include "models/report_model.h"

namespace wh {

namespace {

QString text_of(const std::optional<Json>& value) {
    if (!value || value->is_null()) return QString();
    return value->is_string() ? from_std(value->get<std::string>()) : json_as_text(*value);
}

}  // namespace

QStringList classroom_moments_entries(const std::optional<Json>& value) {
    QStringList out;
    auto take_array = [&out](const Json& array) {
        for (const Json& item : array) {
            const QString text = json_as_text(item).trimmed();
            if (!text.isEmpty()) out << text;
        }
    };
    if (!value || value->is_null()) return out;
    if (value->is_array()) {
        take_array(*value);
        return out;
    }
    const QString text = text_of(value).trimmed();
    if (text.isEmpty()) return out;
    // Parsing with exceptions turned off yields a discarded value for invalid JSON, which sends
    // the text on to the line-by-line reading.
    const Json parsed = Json::parse(to_std(text), nullptr, false);
    if (!parsed.is_discarded()) {
        // Valid JSON other than an array gives no entries: the text 42 returns an empty list,
        // while a.jpg is not JSON and becomes one entry.
        if (parsed.is_array()) take_array(parsed);
        return out;
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

bool classroom_moments_skipped(const std::optional<Json>& value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    static const QStringList yes = {"y", "1", "true", "yes", "skip", "skipped"};
    // Case and outer spaces do not matter, so " Yes " counts as skipped.
    return yes.contains(text_of(value).trimmed().toLower());
}

bool is_step_completed(const ReportModel& model, const Step& step, std::optional<int> child_index,
                       int current_child) {
    QString path = resolve_step_path(step.target_path, current_child);
    // child_index fills the placeholder only when current_child is negative; otherwise the line
    // above has already replaced it.
    if (path.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER)) && child_index && *child_index >= 0)
        path = resolve_step_path(path, *child_index);
    const int count = std::max(0, model.get_child_count());
    if (path_is_child(path)) {
        // A child path needs an index from 0 to count - 1: with 2 children, index 2 is not
        // completed, and neither is an absent one.
        if (!child_index || *child_index < 0 || *child_index >= count) return false;
    }
    const std::optional<Json> value = model.get_field(path);
    if (path == QStringLiteral("common.classroom_moments")) {
        if (!classroom_moments_entries(value).isEmpty()) return true;
        return classroom_moments_skipped(
            model.get_field(QStringLiteral("common.classroom_moments_skip")));
    }
    const QString text = text_of(value);
    if (is_hard_coded_path(step.target_path)) {
        if (text.trimmed().isEmpty()) return false;
        if (path.endsWith(QStringLiteral(".child_name")))
            return count > 0 && child_index && *child_index >= 0;
        return true;
    }
    return !text.trimmed().isEmpty();
}

}  // namespace wh
