#pragma once
// Which editor field each content step gets. The report date, class, teacher and classroom
// moments are built in code; every other common step gets a common text field, every child
// step except the child's name a child field (text or drop-down), in ascending step order.
#include <QString>
#include <utility>
#include <vector>

#include "models/field_path.h"
#include "models/step_model.h"

namespace wh::editor {

// The common fields built in code, and the media list's skip mark.
extern const FieldPath REPORT_DATE;
extern const FieldPath CLASS_NAME;
extern const FieldPath TEACHER_NAME;
extern const FieldPath CLASSROOM_MOMENTS;
extern const FieldPath CLASSROOM_MOMENTS_SKIP;
// The child's name and gender, shown by the selectors of the individual section.
inline constexpr const char* CHILD_NAME_KEY = "child_name";
inline constexpr const char* CHILD_GENDER_KEY = "gender";

bool is_built_in_common_field(const FieldPath& path);

// The steps in ascending order (stable for equal orders).
std::vector<Step> steps_in_order(const StepManager* steps);

// Every step that targets a common field, with its path, in order.
std::vector<std::pair<FieldPath, Step>> common_steps(const StepManager* steps);
// The common steps that get a content field (the built-in fields left out).
std::vector<std::pair<FieldPath, Step>> common_content_steps(const StepManager* steps);
// The child steps that get a child field, with the field name: the last dot-separated part of
// the step's key. The child's name is left out.
std::vector<std::pair<QString, Step>> child_field_steps(const StepManager* steps);

}  // namespace wh::editor
