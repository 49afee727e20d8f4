#pragma once
// Builds the refinement context and calls the refiner on its own thread; emits
// refinement_status once and refinement_finished once.
#include <QString>
#include <QThread>
#include <functional>
#include <optional>

#include "gui/wizard/refinement_context.h"
#include "models/step_model.h"
#include "utils/json_util.h"

namespace wh {

class ReportModel;

// The refiner call of the refinement worker: (step, transcript, context, global style,
// existing content) -> refined text; throws on failure. Production: refine_transcript.
using RefineFunction = std::function<QString(const Step&, const QString&, const Json&, const Json&,
                                             const std::optional<QString>&)>;

class RefinementThread : public QThread {
    Q_OBJECT
  public:
    // The model's values it needs (date, class, children) are copied here, on the GUI thread.
    // An absent or empty global style means the built-in one; an empty `refine` the production
    // refiner.
    RefinementThread(Step step, QString transcript, const ReportModel* report_model,
                     const Json& global_style, int current_child_index,
                     std::optional<QString> existing_content, RefineFunction refine = {},
                     QObject* parent = nullptr);
    // The context map handed to the refiner.
    Json build_context() const;

  signals:
    void refinement_status(const QString& text);
    void refinement_finished(const QString& refined_text, bool success);

  protected:
    void run() override;

  private:
    Step _step;
    QString _transcript;
    Json _global_style;
    int _child_index;
    std::optional<QString> _existing_content;
    RefineFunction _refine;
    RefinementReportCopy _report;
};

}  // namespace wh
