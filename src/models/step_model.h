#pragma once
// The content steps: the report fields that the teacher fills by voice, read from
// configs/config_content.json with the global writing style for the language model.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "utils/json_util.h"

namespace wh {

// The field path template of individual steps; the wizard fills in the child on screen.
inline constexpr const char* CHILD_TARGET_PREFIX = "children[{current_child_index}].";
inline constexpr const char* COMMON_TARGET_PREFIX = "common.";

struct Step {
    QString step_id;
    QString title;
    QString prompt_text;
    QString target_path;                // "common.<id>" or "children[{current_child_index}].<id>"
    QString refine_mode = "paragraph";  // older name of output_format, always equal to it
    int order = 0;
    QString output_format = "paragraph";  // "name", "paragraph" or "bullets"
    Json module_rules = Json::object();
    Json style_overrides = Json::object();
    QString extra_prompt;
    QString input_type = "text";  // "text" or "select"
    QStringList options;

    Step() = default;
    // Without an output format the step takes `refine_mode` as its format.
    Step(QString step_id, QString title, QString prompt_text, QString target_path,
         QString refine_mode = QStringLiteral("paragraph"), int order = 0,
         std::optional<QString> output_format = std::nullopt);

    // The section follows from the target path.
    bool is_common() const;
    bool is_individual() const { return !is_common(); }

    bool operator==(const Step& other) const = default;
};

struct LoadedSteps {
    std::vector<Step> steps;
    Json global_style;
};

// Reads the steps and the global style from `json_path` (default: configs/config_content.json
// through the config resolver). Never throws: a missing file is recreated from the built-in
// default; an invalid or partly invalid file gives the built-in default steps.
LoadedSteps load_steps_from_json(const std::optional<QString>& json_path = std::nullopt);

// A fresh copy of the built-in default content configuration.
Json get_default_content_config();
// The built-in steps (order = position in the list) and the built-in writing style of the
// content configuration (not the refiner's own fallback style).
const std::vector<Step>& builtin_default_steps();
Json builtin_global_style();

class StepManager {
  public:
    // With `steps`: keeps a copy sorted by order (equal orders keep their list order).
    // Without: loads the steps from `json_path` (or the configured file) in file order.
    explicit StepManager(std::optional<std::vector<Step>> steps = std::nullopt,
                         const std::optional<QString>& json_path = std::nullopt);

    std::optional<Step> get_current_step() const;
    bool go_to_step(int index);
    std::optional<Step> get_step_by_id(const QString& step_id) const;

    std::vector<Step> steps;
    int current_index = 0;
};

}  // namespace wh
