#pragma once
// The context map the refiner gets for one confirmation: the child's name and gender, the
// class roster with genders, the report date and the class. The model's values are copied on
// the GUI thread when the refinement starts, so the worker never reads the live model.
#include <QString>

#include "models/step_model.h"
#include "utils/json_util.h"

namespace wh {

class ReportModel;

// The model values a refinement context is built from.
struct RefinementReportCopy {
    Json report_date;  // null when absent
    Json class_name;   // null when absent
    Json children = Json::array();

    static RefinementReportCopy of(const ReportModel* model);
};

// `child_index` is the current child at confirmation (-1 for none); it only counts for a step
// whose path holds the child placeholder.
Json build_refinement_context(const Step& step, int child_index,
                              const RefinementReportCopy& report);

}  // namespace wh
