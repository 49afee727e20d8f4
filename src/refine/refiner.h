#pragma once
// Entry point of AI refinement for the wizard's refinement worker: one call refines one
// transcript for one step with a fresh LLMRefiner (so a key changed on disk is used by the
// next refinement).
#include <QString>
#include <optional>
#include <stdexcept>

#include "models/step_model.h"
#include "refine/llm_refiner.h"
#include "utils/json_util.h"

namespace wh {

// Raised by refine_transcript when the model gives no usable answer; what() is
// "AI refinement failed: step_id=<id>".
class RefinementError : public std::runtime_error {
  public:
    explicit RefinementError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The refined text of `transcript_text` for `step`; "" without any request when the transcript
// is empty or blank. `global_style` absent or empty means DEFAULT_GLOBAL_STYLE; existing
// content that is not blank turns on merge mode. Throws RefinementError on failure.
QString refine_transcript(const Step& step, const QString& transcript_text,
                          const std::optional<Json>& context_meta = std::nullopt,
                          const std::optional<Json>& global_style = std::nullopt,
                          const std::optional<QString>& existing_content = std::nullopt);

}  // namespace wh
