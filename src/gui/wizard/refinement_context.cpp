/*
 * Builds the JSON context for a refinement from copied report values. RefinementReportCopy::of
 * reads the model, and build_refinement_context then works on that copy alone. A failure while
 * building the roster part is logged and replaced by empty collections, so the name, date and
 * class set before it are kept.
 */
#include "gui/wizard/refinement_context.h"

#include <QLoggingCategory>
#include <exception>

#include "gui/wizard/step_sequence.h"
#include "models/report_model.h"
#include "utils/child_gender.h"

Q_LOGGING_CATEGORY(lcRefinementContext, "gui.wizard.refinement_context")

namespace wh {

namespace {

// Null becomes empty text and a string is taken as it is; other values go through json_as_text,
// since get<std::string>() would throw on them.
QString text_of(const Json& value) {
    if (value.is_null()) return QString();
    return value.is_string() ? from_std(value.get<std::string>()) : json_as_text(value);
}

QString gender_of(const Json& child) {
    return normalize_child_gender(child.contains("gender") ? child["gender"] : Json(nullptr));
}

}  // namespace

RefinementReportCopy RefinementReportCopy::of(const ReportModel* model) {
    RefinementReportCopy copy;
    if (!model) return copy;
    copy.report_date =
        model->get_field(QStringLiteral("common.report_date")).value_or(Json(nullptr));
    copy.class_name = model->get_field(QStringLiteral("common.class_name")).value_or(Json(nullptr));
    // A value that is not an array is ignored, which leaves the default empty array.
    if (model->children.is_array()) copy.children = model->children;
    return copy;
}

Json build_refinement_context(const Step& step, int child_index,
                              const RefinementReportCopy& report) {
    const Json& children = report.children;
    Json context = Json::object();
    context["child_name"] = "";
    context["date"] = to_std(text_of(report.report_date));
    context["class_name"] = to_std(text_of(report.class_name));
    const bool individual = step.target_path.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER));
    const Json* child = nullptr;
    // With 3 children, indices 0 to 2 select one. With -1 or 3 the pointer stays null, child_name
    // stays empty and no child_gender key is written.
    if (individual && child_index >= 0 && children.is_array() &&
        child_index < static_cast<int>(children.size()))
        child = &children[static_cast<size_t>(child_index)];
    if (child && child->is_object() && child->contains("child_name"))
        context["child_name"] = to_std(text_of((*child)["child_name"]));
    try {
        Json roster = Json::array();
        Json genders = Json::object();
        if (children.is_array()) {
            for (const Json& entry : children) {
                if (!entry.is_object()) continue;
                // Blank names are skipped. The roster keeps duplicates but the gender map has one
                // entry per name: two children called Ann give two roster items and one gender.
                const QString name =
                    entry.contains("child_name") ? text_of(entry["child_name"]).trimmed() : "";
                if (name.isEmpty()) continue;
                roster.push_back(to_std(name));
                genders[to_std(name)] = to_std(gender_of(entry));  // a later namesake wins
            }
        }
        if (child && child->is_object()) context["child_gender"] = to_std(gender_of(*child));
        context["children_roster"] = roster;
        context["children_gender"] = genders;
        context["teachers_roster"] = Json::array();
    } catch (const std::exception& e) {
        qCWarning(lcRefinementContext).noquote()
            << "Building the roster context failed:" << e.what();
        // Sets the same three keys as the normal path, so a reader finds them in either case.
        context["children_roster"] = Json::array();
        context["children_gender"] = Json::object();
        context["teachers_roster"] = Json::array();
    }
    return context;
}

}  // namespace wh
