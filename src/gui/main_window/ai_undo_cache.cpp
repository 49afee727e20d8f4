/*
 * Snapshots a field's value, dirty flag and source, so remember() has to run before the AI text
 * reaches the model; later it would capture the new value.
 */
#include "gui/main_window/ai_undo_cache.h"

namespace wh {

const AiUndoRecord& AiUndoCache::remember(const ReportModel& model, const QString& path,
                                          const QString& ai_value) {
    AiUndoRecord record;
    const std::optional<Json> before = model.get_field(path);
    record.prev_value = before && !before->is_null() ? *before : Json("");
    record.prev_dirty = model.is_dirty(path);
    record.prev_source = json_text(model.field_source, to_std(path));
    record.ai_value = ai_value;
    // The reference stays valid until the map is cleared or destroyed, but the next remember() for
    // this path overwrites what it shows.
    return _records[path] = std::move(record);
}

std::optional<AiUndoRecord> AiUndoCache::record_for(const QString& path) const {
    const auto it = _records.find(path);
    if (it == _records.end()) return std::nullopt;
    return it->second;
}

QString AiUndoCache::restore_source(const AiUndoRecord& record) {
    return record.prev_source.isEmpty() ? QStringLiteral("user") : record.prev_source;
}

}  // namespace wh
