/*
 * Sorts the configured steps and splits them into common and child fields by parsing each step's
 * target path. The lists start from steps_in_order, which sorts a copy, so the step manager keeps
 * its own order. A step whose target does not parse appears in neither list.
 */
#include "gui/editor/step_fields.h"

#include <algorithm>

namespace wh::editor {

// These objects are built during program start, so a static initialiser in another source file
// cannot count on them being ready.
const FieldPath REPORT_DATE = FieldPath::common(QStringLiteral("report_date"));
const FieldPath CLASS_NAME = FieldPath::common(QStringLiteral("class_name"));
const FieldPath TEACHER_NAME = FieldPath::common(QStringLiteral("teacher_name"));
const FieldPath CLASSROOM_MOMENTS = FieldPath::common(QStringLiteral("classroom_moments"));
const FieldPath CLASSROOM_MOMENTS_SKIP =
    FieldPath::common(QStringLiteral("classroom_moments_skip"));

bool is_built_in_common_field(const FieldPath& path) {
    return path == REPORT_DATE || path == CLASS_NAME || path == TEACHER_NAME ||
           path == CLASSROOM_MOMENTS;
}

std::vector<Step> steps_in_order(const StepManager* steps) {
    // A null manager counts as one without steps, so the callers need no check of their own.
    std::vector<Step> out = steps ? steps->steps : std::vector<Step>{};
    std::stable_sort(out.begin(), out.end(),
                     [](const Step& a, const Step& b) { return a.order < b.order; });
    return out;
}

std::vector<std::pair<FieldPath, Step>> common_steps(const StepManager* steps) {
    std::vector<std::pair<FieldPath, Step>> out;
    for (const Step& step : steps_in_order(steps)) {
        const auto path = FieldPath::parse_step_target(step.target_path);
        if (path && path->is_common) out.emplace_back(*path, step);
    }
    return out;
}

std::vector<std::pair<FieldPath, Step>> common_content_steps(const StepManager* steps) {
    std::vector<std::pair<FieldPath, Step>> out;
    // common_steps returns a fresh list that lives until the loop ends, so its entries can be
    // moved out rather than copied.
    for (auto& entry : common_steps(steps))
        if (!is_built_in_common_field(entry.first)) out.push_back(std::move(entry));
    return out;
}

std::vector<std::pair<QString, Step>> child_field_steps(const StepManager* steps) {
    std::vector<std::pair<QString, Step>> out;
    for (const Step& step : steps_in_order(steps)) {
        const auto path = FieldPath::parse_step_target(step.target_path);
        if (!path || path->is_common) continue;
        // Index -1 takes the last part: a key "a.b" gives "b", and a key without a dot is used
        // whole.
        const QString field_name = path->key.section(QLatin1Char('.'), -1);
        if (field_name == QLatin1String(CHILD_NAME_KEY)) continue;
        out.emplace_back(field_name, step);
    }
    return out;
}

}  // namespace wh::editor
