#pragma once
// The completion rule behind the Items list's check marks, and the lenient reading of the
// classroom moments list and its skip mark.
#include <QStringList>
#include <optional>

#include "models/step_model.h"
#include "utils/json_util.h"

namespace wh {

class ReportModel;

// The classroom moments list of a stored value: a list, a JSON array in text, or text lines;
// items trimmed, empty ones dropped.
QStringList classroom_moments_entries(const std::optional<Json>& value);
// The skip mark: a boolean, or one of "y", "1", "true", "yes", "skip", "skipped".
bool classroom_moments_skipped(const std::optional<Json>& value);

// Whether `step` counts as filled. `child_index` is the child of the list being built (absent
// for the Common list); `current_child` resolves the placeholder first (-1 for none).
bool is_step_completed(const ReportModel& model, const Step& step, std::optional<int> child_index,
                       int current_child);

}  // namespace wh
