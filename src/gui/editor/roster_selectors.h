#pragma once
// Pure rules of the editor's class and teacher selectors: the options the report itself offers
// when no access-scoped list is available, cleaning the teacher names, which class item to
// choose, the extra item that keeps a class the list lacks, and how the switch-class question
// names the two classes.
#include <QString>
#include <QStringList>

#include "utils/json_util.h"

namespace wh {
class ReportModel;
}

namespace wh::editor {

// The report's own class as the single class option (none without a class name).
Json report_class_options(const ReportModel& model);
// The report's own teacher name as the single option (none when empty).
QStringList report_teacher_names(const ReportModel& model);

// Trimmed, empty ones dropped, only the first of equal texts kept, order kept.
QStringList clean_teacher_options(const QStringList& options);

// The class option to select: the one with both ids equal to the report's (both non-empty),
// else the one named `current_text`; -1 when neither exists.
int matching_class_option(const Json& options, const QString& school_id, const QString& class_id,
                          const QString& current_text);

// Data of the extra item that keeps the report's class on screen when the fresh list lacks it
// (`kept_value`); in the read-only history state also `preserved_history_value`.
Json kept_class_data(const QString& school_id, const QString& class_id, bool history);
// True for the data of such an item.
bool is_kept_class_data(const Json& data);

// Names used by the "Switch Class?" question.
QString switch_class_old_name(const QString& old_name, const QString& old_class_id);
QString switch_class_new_name(const QString& new_text, const QString& new_class_id);

// The model's common text field, trimmed (empty when absent).
QString common_text(const ReportModel& model, const char* key);

}  // namespace wh::editor
