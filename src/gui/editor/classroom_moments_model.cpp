/*
 * Keeps the media entries as an ordered list of strings. The changing methods report whether or
 * how much they changed, so a caller can leave out needless updates. reset() takes entries as they
 * are, while add_files() normalizes them and drops repeats.
 */
#include "gui/editor/classroom_moments_model.h"

#include <QDir>
#include <algorithm>

#include "gui/editor/media_thumbnails.h"

namespace wh::editor {

QString normalize_media_path(const QString& path) {
    // "a//b/../c.png" is first cleaned to "a/c.png"; on Windows it then becomes "a\c.png".
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

void ClassroomMomentsModel::reset(const QStringList& entries) {
    _entries = entries;
}

int ClassroomMomentsModel::add_files(const QStringList& paths) {
    int appended = 0;
    for (const QString& path : paths) {
        const QString normalized = normalize_media_path(path);
        // The comparison is by exact text, and it also catches a path given twice in one call.
        if (normalized.isEmpty() || _entries.contains(normalized)) continue;
        _entries << normalized;
        ++appended;
    }
    return appended;
}

bool ClassroomMomentsModel::remove_rows(const QList<int>& rows) {
    QList<int> sorted = rows;
    // Removing from the highest row down keeps the remaining indexes valid. On A, B, C the rows 0,
    // 2, 0 become 2, 0 and leave B; without the unique step the second 0 would take B too.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    bool removed = false;
    for (int row : sorted) {
        if (row < 0 || row >= count()) continue;
        _entries.removeAt(row);
        removed = true;
    }
    return removed;
}

bool ClassroomMomentsModel::clear() {
    if (_entries.isEmpty()) return false;
    _entries.clear();
    return true;
}

bool ClassroomMomentsModel::move(int row, int delta) {
    const int target = row + delta;
    // A zero delta is refused because nothing would change.
    if (row < 0 || row >= count() || target < 0 || target >= count() || delta == 0) return false;
    _entries.move(row, target);
    return true;
}

QStringList ClassroomMomentsModel::stored_list() const {
    QStringList out;
    for (const QString& entry : _entries) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty()) out << trimmed;
    }
    return out;
}

QStringList ClassroomMomentsModel::image_entries() const {
    QStringList out;
    for (const QString& entry : _entries)
        if (is_image_entry(entry)) out << entry;
    return out;
}

}  // namespace wh::editor
