/*
 * Works out what the class and teacher selectors offer and which item they select, reading the
 * report without changing it. common_text trims the report's values, so they can be compared
 * directly with the trimmed option texts. The kept item is written by kept_class_data and
 * recognised by is_kept_class_data through the same `kept_value` key, so the two must change
 * together.
 */
#include "gui/editor/roster_selectors.h"

#include "gui/editor/widget_values.h"
#include "models/report_model.h"

namespace wh::editor {

QString common_text(const ReportModel& model, const char* key) {
    return value_text(model.get_field(QStringLiteral("common.") + QLatin1String(key))).trimmed();
}

Json report_class_options(const ReportModel& model) {
    Json out = Json::array();
    const QString name = common_text(model, "class_name");
    if (name.isEmpty()) return out;
    Json option = Json::object();
    option["school_id"] = to_std(common_text(model, "school_id"));
    option["class_id"] = to_std(common_text(model, "class_id"));
    option["name"] = to_std(name);
    out.push_back(option);
    return out;
}

QStringList report_teacher_names(const ReportModel& model) {
    const QString name = common_text(model, "teacher_name");
    return name.isEmpty() ? QStringList() : QStringList{name};
}

QStringList clean_teacher_options(const QStringList& options) {
    QStringList out;
    for (const QString& option : options) {
        const QString t = option.trimmed();
        // " Bo", "" and "Bo " come out as the single entry "Bo"; the comparison is case-sensitive.
        if (!t.isEmpty() && !out.contains(t)) out << t;
    }
    return out;
}

int matching_class_option(const Json& options, const QString& school_id, const QString& class_id,
                          const QString& current_text) {
    if (!options.is_array()) return -1;
    // A separate first pass, so that equal ids in row 3 beat an equal name in row 0. With either
    // id empty, only the name can match.
    if (!school_id.isEmpty() && !class_id.isEmpty()) {
        for (size_t i = 0; i < options.size(); ++i) {
            const Json& o = options[i];
            if (o.is_object() && json_text(o, "school_id").trimmed() == school_id &&
                json_text(o, "class_id").trimmed() == class_id)
                return static_cast<int>(i);
        }
    }
    if (current_text.isEmpty()) return -1;
    for (size_t i = 0; i < options.size(); ++i) {
        const Json& o = options[i];
        if (o.is_object() && json_text(o, "name").trimmed() == current_text)
            return static_cast<int>(i);
    }
    return -1;
}

Json kept_class_data(const QString& school_id, const QString& class_id, bool history) {
    Json data = Json::object();
    data["school_id"] = to_std(school_id);
    data["class_id"] = to_std(class_id);
    data["kept_value"] = true;
    if (history) data["preserved_history_value"] = true;
    return data;
}

bool is_kept_class_data(const Json& data) {
    // value() throws on anything but an object, hence the check before it; a missing key counts as
    // false.
    return data.is_object() && data.value("kept_value", false) == true;
}

QString switch_class_old_name(const QString& old_name, const QString& old_class_id) {
    if (!old_name.isEmpty()) return old_name;
    if (!old_class_id.isEmpty()) return old_class_id;
    return QStringLiteral("current class");
}

QString switch_class_new_name(const QString& new_text, const QString& new_class_id) {
    // A text of spaces only counts as no name, so the id is shown instead.
    if (!new_text.trimmed().isEmpty()) return new_text.trimmed();
    if (!new_class_id.isEmpty()) return new_class_id;
    return QStringLiteral("selected class");
}

}  // namespace wh::editor
