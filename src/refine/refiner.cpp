/*
 * Trims the transcript, runs one LLMRefiner built for this call alone, and turns its result into
 * either returned text or a thrown RefinementError.
 */
#include "refine/refiner.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRefiner, "refine.refiner")

namespace wh {

QString refine_transcript(const Step& step, const QString& transcript_text,
                          const std::optional<Json>& context_meta,
                          const std::optional<Json>& global_style,
                          const std::optional<QString>& existing_content) {
    const QString transcript = transcript_text.trimmed();
    if (transcript.isEmpty()) return {};
    const Json style =
        global_style && json_truthy(*global_style) ? *global_style : DEFAULT_GLOBAL_STYLE;
    const LLMRefiner refiner(std::nullopt, style);
    const RefineResult result =
        refiner.refine(step, transcript,
                       context_meta && context_meta->is_object() ? *context_meta : Json::object(),
                       existing_content);
    if (result.success && result.text) {
        qCInfo(lcRefiner).noquote() << "LLM精炼成功: step_id=" + step.step_id;
        return *result.text;
    }
    // refine signals failure by its flag, so the step id is the detail passed on here.
    throw RefinementError(QStringLiteral("AI refinement failed: step_id=") + step.step_id);
}

}  // namespace wh
