/*
 * Turns the JSON content configuration into a list of steps and a global style, and lets
 * StepManager pick steps from that list. load_steps_from_json writes the default when the file is
 * missing, reads the file and converts it entry by entry through step_from_entry. The first bad
 * entry throws, and the whole file is then given up for the built-in steps, so callers never see a
 * half-loaded list. The built-in steps come from the same default content but are numbered
 * differently.
 */
#include "models/step_model.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "utils/default_configs.h"
#include "utils/resource_path.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcSteps, "models.step_model")

// Loader reports go to standard output (for whoever runs the program from a terminal) and
// to the log.
void report(const QString& message, bool warning = false) {
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Without the flush, a buffered standard output could hold the line back until much later.
    std::fflush(stdout);
    if (warning)
        qCWarning(lcSteps).noquote() << message;
    else
        qCInfo(lcSteps).noquote() << message;
}

// Thrown by the entry helpers below and caught in load_steps_from_json, where its text becomes the
// reason in the report.
class StepError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Demands only that the key is present; an empty string, for example, is accepted.
QString required_text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) throw StepError(std::string("missing required key '") + key + "'");
    return json_as_text(*it);
}

// An absent key and null both mean "nothing set". Any other type than an object throws and so
// rejects the whole configuration, not just this field.
Json object_or_empty(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return Json::object();
    if (!it->is_object()) throw StepError(std::string("'") + key + "' must be an object");
    return *it;
}

QStringList options_of(const Json& entry) {
    QStringList options;
    auto it = entry.find("options");
    if (it == entry.end() || it->is_null()) return options;
    if (!it->is_array()) throw StepError("'options' must be a list");
    for (const Json& option : *it) options << json_as_text(option);
    return options;
}

// The two counts are the steps of each section that came earlier in the file; they number the step
// within its own section.
Step step_from_entry(const Json& entry, int common_before, int individual_before) {
    if (!entry.is_object()) throw StepError("a step must be an object");
    const QString step_id = required_text(entry, "step_id");
    const QString title = required_text(entry, "title");
    const QString prompt_text = required_text(entry, "prompt_text");
    const QString category = json_text(entry, "category", QStringLiteral("common"));
    QString target_path;
    int order = 0;
    // The category is not stored in the step. It survives only as the prefix of the target path,
    // which Step::is_common reads back.
    if (category == QLatin1String("common")) {
        target_path = QLatin1String(COMMON_TARGET_PREFIX) + step_id;
        order = 3 + common_before;
    } else if (category == QLatin1String("individual")) {
        target_path = QLatin1String(CHILD_TARGET_PREFIX) + step_id;
        order = 1 + individual_before;
    } else {
        throw StepError(QStringLiteral("Invalid category: %1. Must be 'common' or 'individual'")
                            .arg(category)
                            .toStdString());
    }
    const QString output_format = json_text(entry, "output_format", QStringLiteral("paragraph"));
    // The format is passed twice, as refine mode and as output format, to keep the two fields
    // equal.
    Step step(step_id, title, prompt_text, target_path, output_format, order, output_format);
    step.module_rules = object_or_empty(entry, "module_rules");
    step.style_overrides = object_or_empty(entry, "style_overrides");
    step.extra_prompt = json_text(entry, "extra_prompt");
    step.input_type = json_text(entry, "input_type", QStringLiteral("text"));
    step.options = options_of(entry);
    return step;
}

// More lenient than step_from_entry: a missing title falls back to the id, and any category other
// than "common" counts as individual instead of throwing. The order runs 0, 1, 2 over both
// sections together.
std::vector<Step> build_builtin_steps() {
    std::vector<Step> steps;
    const Json& entries = DEFAULT_CONFIG_CONTENT()["steps"];
    int position = 0;
    for (const Json& entry : entries) {
        const QString step_id = json_text(entry, "step_id");
        const bool common =
            json_text(entry, "category", QStringLiteral("common")) == QLatin1String("common");
        const QString target =
            QLatin1String(common ? COMMON_TARGET_PREFIX : CHILD_TARGET_PREFIX) + step_id;
        const QString format = json_text(entry, "output_format", QStringLiteral("paragraph"));
        Step step(step_id, json_text(entry, "title", step_id), json_text(entry, "prompt_text"),
                  target, format, position++, format);
        step.module_rules = entry.value("module_rules", Json::object());
        step.style_overrides = entry.value("style_overrides", Json::object());
        step.extra_prompt = json_text(entry, "extra_prompt");
        step.input_type = json_text(entry, "input_type", QStringLiteral("text"));
        for (const Json& option : entry.value("options", Json::array()))
            step.options << json_as_text(option);
        steps.push_back(std::move(step));
    }
    return steps;
}

// Copies the shared built-in list, so the caller may change its steps freely.
LoadedSteps builtin_result(Json style) {
    return LoadedSteps{builtin_default_steps(), std::move(style)};
}

}  // namespace

// The last initializer reads the member `refine_mode`, since the parameter has been moved from by
// then. This works because Step declares refine_mode before output_format; keep that order. An
// empty output format counts as none.
Step::Step(QString step_id_, QString title_, QString prompt_text_, QString target_path_,
           QString refine_mode_, int order_, std::optional<QString> output_format_)
    : step_id(std::move(step_id_)),
      title(std::move(title_)),
      prompt_text(std::move(prompt_text_)),
      target_path(std::move(target_path_)),
      refine_mode(std::move(refine_mode_)),
      order(order_),
      output_format(output_format_ && !output_format_->isEmpty() ? *output_format_ : refine_mode) {}

bool Step::is_common() const {
    return target_path.startsWith(QLatin1String(COMMON_TARGET_PREFIX));
}

Json get_default_content_config() {
    return DEFAULT_CONFIG_CONTENT();
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<Step>& builtin_default_steps() {
    static const std::vector<Step> steps = build_builtin_steps();
    return steps;
}

Json builtin_global_style() {
    return DEFAULT_CONFIG_CONTENT()["global_style"];
}

LoadedSteps load_steps_from_json(const std::optional<QString>& json_path) {
    const QString path =
        json_path ? *json_path : get_config_path(QStringLiteral("configs/config_content.json"));

    // Does not return here: the new file is read below like any other. If it could not be written,
    // that read fails too and the built-in steps are used.
    if (!QFileInfo::exists(path)) {
        QString error;
        if (write_json_file_atomic(path, get_default_content_config(), &error,
                                   /*owner_only=*/true))
            report(QStringLiteral("Content configuration not found; created the default at %1")
                       .arg(path));
        else
            report(QStringLiteral("Content configuration not found and the default could not "
                                  "be written to %1: %2")
                       .arg(path, error),
                   true);
    }

    const JsonReadResult read = read_json_file(path);
    if (!read.value) {
        report(QStringLiteral("Cannot load the content configuration, using the default steps: %1")
                   .arg(read.error),
               true);
        return builtin_result(builtin_global_style());
    }
    const Json& data = *read.value;

    try {
        if (!data.is_object()) throw StepError("the top level must be an object");

        Json global_style = builtin_global_style();
        // An absent key keeps the built-in style, null means deliberately no style, and any other
        // wrong type falls back to the built-in style with a warning but does not reject the
        // steps.
        if (auto it = data.find("global_style"); it != data.end()) {
            if (it->is_object())
                global_style = *it;
            else if (it->is_null())
                global_style = Json::object();  // no style: the refiner takes its own
            else
                qCWarning(lcSteps).noquote()
                    << "'global_style' in" << path << "is not an object; using the default style";
        }

        auto steps_it = data.find("steps");
        // Having no steps is not treated as an invalid file, so the global style read above is
        // kept.
        if (steps_it == data.end() || !json_truthy(*steps_it)) {
            report(QStringLiteral("No steps in the content configuration %1; using the default "
                                  "steps")
                       .arg(path),
                   true);
            return builtin_result(std::move(global_style));
        }
        if (!steps_it->is_array()) throw StepError("'steps' must be a list");

        std::vector<Step> steps;
        int common_count = 0;
        int individual_count = 0;
        for (const Json& entry : *steps_it) {
            // Counted after the conversion, so each step sees only those before it. A file with
            // common, individual, common gets the orders 3, 1 and 4.
            Step step = step_from_entry(entry, common_count, individual_count);
            if (step.is_common())
                ++common_count;
            else
                ++individual_count;
            steps.push_back(std::move(step));
        }
        qCInfo(lcSteps).noquote() << "Loaded" << steps.size() << "steps from" << path;
        return LoadedSteps{std::move(steps), std::move(global_style)};
    } catch (const std::exception& e) {
        // Unlike the case without steps, this drops the file's global style as well, even if it
        // was valid.
        report(QStringLiteral("Invalid content configuration %1, using the default steps: %2")
                   .arg(path, QString::fromUtf8(e.what())),
               true);
        return builtin_result(builtin_global_style());
    }
}

// When `steps_` is given, even as an empty list, `json_path` is ignored and no file is read.
StepManager::StepManager(std::optional<std::vector<Step>> steps_,
                         const std::optional<QString>& json_path) {
    if (steps_) {
        steps = std::move(*steps_);
        std::stable_sort(steps.begin(), steps.end(),
                         [](const Step& a, const Step& b) { return a.order < b.order; });
    } else {
        // Not sorted: loaded orders count per section, so sorting 3, 1, 4 would pull the
        // individual step ahead of the common one before it. The global style is not kept here;
        // callers that need it use load_steps_from_json.
        steps = load_steps_from_json(json_path).steps;
    }
}

// `current_index` and `steps` are public and can be changed apart from each other, so the range is
// checked on each call. An empty list gives no step. The result is a copy; changing it leaves the
// list as it is.
std::optional<Step> StepManager::get_current_step() const {
    if (current_index < 0 || current_index >= static_cast<int>(steps.size())) return std::nullopt;
    return steps[static_cast<size_t>(current_index)];
}

// A refused index leaves the current step unchanged.
bool StepManager::go_to_step(int index) {
    if (index < 0 || index >= static_cast<int>(steps.size())) return false;
    current_index = index;
    return true;
}

// With duplicate ids the first in the list wins.
std::optional<Step> StepManager::get_step_by_id(const QString& step_id) const {
    for (const Step& step : steps)
        if (step.step_id == step_id) return step;
    return std::nullopt;
}

}  // namespace wh
