/*
 * Turns report children into selector entries, stores entries as JSON text in item data, and leads
 * from an entry back to a row of the report. Unusable input is skipped or becomes an empty map, so
 * callers test for emptiness instead of catching parse errors.
 */
#include "gui/editor/roster_entries.h"

#include "models/report_model.h"
#include "utils/child_gender.h"

namespace wh::editor {

Json report_children_entries(const ReportModel& model) {
    Json out = Json::array();
    if (!model.children.is_array()) return out;
    for (const Json& child : model.children) {
        if (!child.is_object()) continue;
        const QString name = json_text(child, "child_name").trimmed();
        if (name.isEmpty()) continue;
        Json entry = Json::object();
        entry["child_id"] = to_std(json_text(child, "child_id").trimmed());
        entry["name"] = to_std(name);
        entry["gender"] =
            to_std(normalize_child_gender(child.contains("gender") ? child["gender"] : Json()));
        out.push_back(entry);
    }
    return out;
}

QVariant entry_item_data(const Json& entry) {
    // Stored as text, so entry_of_item_data() has to parse it again.
    return QVariant(QString::fromStdString(entry.dump()));
}

Json entry_of_item_data(const QVariant& data) {
    const QString raw = data.toString();
    if (raw.isEmpty()) return Json::object();
    // With exceptions off, broken text gives a discarded value, which is not an object and so ends
    // as an empty map.
    Json parsed = Json::parse(to_std(raw), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

int find_report_child(const ReportModel& model, const QString& child_id, const QString& name) {
    const int count = model.get_child_count();
    for (int i = 0; i < count; ++i) {
        const Json& child = model.children[static_cast<size_t>(i)];
        if (!child.is_object()) continue;
        // A given id decides alone: if no child has it, the name is not tried. The stored side is
        // trimmed, so the arguments must come trimmed.
        if (!child_id.isEmpty() ? json_text(child, "child_id").trimmed() == child_id
                                : json_text(child, "child_name").trimmed() == name)
            return i;
    }
    // Children that are not objects are passed over but still counted, so the result is a valid
    // index into the report's own array.
    return -1;
}

}  // namespace wh::editor
