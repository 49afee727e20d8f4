#pragma once
// The texts of the step area: the title with its step number and child-name prefix, the
// prompt with the child's name filled in, and the notice a voice-disabled field shows.
#include <QString>

#include "models/step_model.h"
#include "utils/json_util.h"

namespace wh {

class ReportModel;

// "Step n/total: title" as rich text; a non-empty `child_name` goes before it in brackets,
// coloured. Both are escaped.
QString step_title_html(int n, int total, const QString& title, const QString& child_name);
// The same title as plain text ("[Amy] Step 2/7: Nap Time"), the name screen readers say for
// the transcript box of the step.
QString step_title_text(int n, int total, const QString& title, const QString& child_name);
// The prompt with "{child_name}" and "{小朋友}" replaced: by "the child" without a current
// child (index below 0), by the name when it is not empty; left as they are otherwise.
QString fill_step_prompt(const QString& prompt, int current_child, const QString& child_name);
// A field value as the read-only notice shows it: a list as ['a', 'b'], text as it is.
QString format_notice_value(const Json& value);
// The transcript box's notice on a voice-disabled field (resolved path), or the select-child
// notice for an Individual path left unresolved.
QString voice_disabled_notice(const ReportModel* model, const QString& resolved_path);

}  // namespace wh
