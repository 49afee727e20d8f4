#pragma once
// The report the workspace tests keep and restore: class c1 of school s1 on 2026-12-15 with
// child Ann (k1) and `highlights` typed by the teacher, as a snapshot the workspace records.
#include <QString>

#include "models/report_model.h"
#include "utils/json_util.h"

namespace wh::test {

inline Json report_snapshot_with(const QString& highlights) {
    ReportModel model;
    model.set_field("common.school_id", "s1", "user");
    model.set_field("common.class_id", "c1", "user");
    model.set_field("common.report_date", "2026-12-15", "user");
    model.set_field("common.classroom_highlights", highlights, "user");
    model.add_child("Ann", "k1");
    Json snapshot = model.create_snapshot();
    snapshot["voice_notes"] = Json::object();
    return snapshot;
}

}  // namespace wh::test
