/*
 * Runs one refinement on a worker thread from values captured at construction. run() builds the
 * context, announces the kind of work, calls the stored refine function and reports its text with
 * success true. An exception is logged instead and reported as empty text with success false.
 */
#include "gui/wizard/refinement_thread.h"

#include <QLoggingCategory>
#include <exception>

#include "refine/refiner.h"
#include "utils/texts.h"

Q_LOGGING_CATEGORY(lcRefinementThread, "gui.wizard.refinement_thread")

namespace wh {

namespace {

QString production_refine(const Step& step, const QString& transcript, const Json& context,
                          const Json& global_style, const std::optional<QString>& existing) {
    return refine_transcript(step, transcript, context, global_style, existing);
}

}  // namespace

// The report model is read only during construction and its pointer is not kept. A global style
// that is not a JSON object is replaced by the default as well.
RefinementThread::RefinementThread(Step step, QString transcript, const ReportModel* report_model,
                                   const Json& global_style, int current_child_index,
                                   std::optional<QString> existing_content, RefineFunction refine,
                                   QObject* parent)
    : QThread(parent),
      _step(std::move(step)),
      _transcript(std::move(transcript)),
      _global_style(global_style.is_object() && !global_style.empty() ? global_style
                                                                      : DEFAULT_GLOBAL_STYLE),
      _child_index(current_child_index),
      _existing_content(std::move(existing_content)),
      _refine(refine ? std::move(refine) : RefineFunction(production_refine)),
      _report(RefinementReportCopy::of(report_model)) {}

Json RefinementThread::build_context() const {
    return build_refinement_context(_step, _child_index, _report);
}

void RefinementThread::run() {
    // Everything stays inside the try because an exception that leaves a thread's run() would end
    // the process.
    try {
        const Json context = build_context();
        // This picks only the status text. Existing content of two spaces shows the refining text,
        // yet it is still passed to the refine function unchanged.
        const bool merging = _existing_content && !_existing_content->trimmed().isEmpty();
        emit refinement_status(
            texts::get(texts::PLACEHOLDERS, merging ? "wizard_merging" : "wizard_refining"));
        const QString refined =
            _refine(_step, _transcript, context, _global_style, _existing_content);
        emit refinement_finished(refined, true);
    } catch (const std::exception& e) {
        qCCritical(lcRefinementThread).noquote()
            << QStringLiteral("精炼线程异常: ") + QString::fromUtf8(e.what());
        emit refinement_finished(QString(), false);
    } catch (...) {
        qCCritical(lcRefinementThread).noquote() << QStringLiteral("精炼线程异常: unknown failure");
        emit refinement_finished(QString(), false);
    }
}

}  // namespace wh
