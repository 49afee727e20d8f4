#pragma once
// The class of bench/export_sample_report.json (30 children, every field filled), which the
// Word export's benchmark and its python-docx peer (bench/export_docx_python.py) both write.
#include <QString>

#include "models/report_model.h"
#include "utils/json_util.h"

namespace wh::bench {

// Fills `model` from the sample file at `path`; the reading error, empty when it was filled.
inline QString fill_sample_report(ReportModel& model, const QString& path) {
    const JsonReadResult sample = read_json_file(path);
    if (!sample.value) return sample.error.isEmpty() ? QStringLiteral("unreadable") : sample.error;
    for (const auto& [key, value] : sample.value->at("common").items())
        model.set_field(QStringLiteral("common.") + QString::fromStdString(key), value);
    int index = 0;
    for (const auto& child : sample.value->at("children")) {
        model.add_child(QString::fromStdString(child.at("name").get<std::string>()));
        for (const auto& [key, value] : child.items()) {
            if (key == "name") continue;
            model.set_field(
                QStringLiteral("children[%1].").arg(index) + QString::fromStdString(key), value);
        }
        ++index;
    }
    return QString();
}

}  // namespace wh::bench
