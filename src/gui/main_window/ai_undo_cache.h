#pragma once
// The wizard's undo of a refinement: per field path, the field as it was before the latest AI
// write. Each confirmed step replaces the record of its path; records are never removed while
// the report lives (a new report starts an empty cache).
#include <QString>
#include <map>
#include <optional>

#include "models/report_model.h"
#include "utils/json_util.h"

namespace wh {

struct AiUndoRecord {
    Json prev_value = "";  // absent is stored as empty text
    bool prev_dirty = false;
    QString prev_source;  // empty when the field had none
    QString ai_value;
};

class AiUndoCache {
  public:
    // Records the field at `path` as it is in `model` now, before `ai_value` is written there,
    // replacing an older record of the path.
    const AiUndoRecord& remember(const ReportModel& model, const QString& path,
                                 const QString& ai_value);
    std::optional<AiUndoRecord> record_for(const QString& path) const;
    void clear() { _records.clear(); }
    size_t size() const { return _records.size(); }

    // The source an undo writes back: the recorded one, or `user` when the field had none.
    static QString restore_source(const AiUndoRecord& record);

  private:
    std::map<QString, AiUndoRecord> _records;
};

}  // namespace wh
