/*
 * Builds the strings of the step area from a step number, a title, a child's name and a field
 * value, and keeps no state between calls. For a notice, it first checks whether the path still
 * lacks a child, then reads the field from the model, formats it and picks the notice text with or
 * without a value.
 */
#include "gui/wizard/step_text.h"

#include <QStringList>

#include "gui/styles.h"
#include "gui/wizard/step_sequence.h"
#include "models/report_model.h"
#include "utils/texts.h"

namespace wh {

QString step_title_html(int n, int total, const QString& title, const QString& child_name) {
    // The title is filled in last, so a "%1" inside it stays literal. The escaping runs once over
    // the finished line, which is why the span below inserts `text` as it is.
    const QString text =
        QStringLiteral("Step %1/%2: %3").arg(n).arg(total).arg(title).toHtmlEscaped();
    if (child_name.isEmpty()) return text;
    return QStringLiteral("<span style=\"color:%1;\">[%2]</span> %3")
        .arg(QLatin1String(CHILD_NAME_PREFIX_COLOR), child_name.toHtmlEscaped(), text);
}

QString step_title_text(int n, int total, const QString& title, const QString& child_name) {
    const QString text = QStringLiteral("Step %1/%2: %3").arg(n).arg(total).arg(title);
    if (child_name.isEmpty()) return text;
    return QStringLiteral("[%1] %2").arg(child_name, text);
}

QString fill_step_prompt(const QString& prompt, int current_child, const QString& child_name) {
    const QString replacement = current_child < 0 ? QStringLiteral("the child") : child_name;
    if (replacement.isEmpty()) return prompt;
    QString out = prompt;
    out.replace(QStringLiteral("{child_name}"), replacement);
    out.replace(QStringLiteral("{小朋友}"), replacement);
    return out;
}

QString format_notice_value(const Json& value) {
    if (value.is_array()) {
        QStringList parts;
        for (const Json& item : value) parts << QStringLiteral("'%1'").arg(json_as_text(item));
        return QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
    }
    if (value.is_string()) return from_std(value.get<std::string>());
    return json_as_text(value);
}

QString voice_disabled_notice(const ReportModel* model, const QString& resolved_path) {
    if (is_unresolved_child_path(resolved_path))
        return texts::get(texts::WIZARD_MESSAGES, "notice_select_child");
    const std::optional<Json> value = model ? model->get_field(resolved_path) : std::nullopt;
    QString shown;
    if (value && !value->is_null()) shown = format_notice_value(*value);
    // An empty list prints as "[]", which is not blank, so lists are judged by their element count
    // and other values by the printed text.
    const bool has_value = value && !value->is_null() &&
                           (value->is_array() ? !value->empty() : !shown.trimmed().isEmpty());
    return has_value ? texts::fill(texts::WIZARD_MESSAGES, "notice_voice_disabled_with_value",
                                   {{"value", shown}})
                     : texts::get(texts::WIZARD_MESSAGES, "notice_voice_disabled");
}

}  // namespace wh
