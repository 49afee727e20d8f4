#pragma once
// Entries of the child selector (maps with child_id, name and gender) and how an entry finds
// its child in the report: by child_id when the entry has one, otherwise by name; the first
// match wins.
#include <QString>
#include <QVariant>

#include "utils/json_util.h"

namespace wh {
class ReportModel;
}

namespace wh::editor {

// The report's own children that have a name, as entries (trimmed name and id, normalized
// gender); the selector lists them in the read-only history state.
Json report_children_entries(const ReportModel& model);

// An entry as a selector item's data, and back (an item without data gives an empty map).
QVariant entry_item_data(const Json& entry);
Json entry_of_item_data(const QVariant& data);

// The index of the first report child matching the entry's `child_id` or, without one, `name`;
// -1 when none does.
int find_report_child(const ReportModel& model, const QString& child_id, const QString& name);

}  // namespace wh::editor
