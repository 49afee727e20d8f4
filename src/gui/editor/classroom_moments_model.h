#pragma once
// The ordered entries of the classroom moments list: local file paths, kept media files and
// "wh-media://" references. The one owner of the order; the media list widget mirrors it.
#include <QList>
#include <QString>
#include <QStringList>

namespace wh::editor {

// A chosen path as it is stored: redundant separators and "." and ".." parts removed, the
// platform's separator used.
QString normalize_media_path(const QString& path);

class ClassroomMomentsModel {
  public:
    const QStringList& entries() const { return _entries; }
    int count() const { return static_cast<int>(_entries.size()); }

    // Replaces every entry (a stored list that comes with a loaded report).
    void reset(const QStringList& entries);
    // Appends each path, normalized, unless an entry already has that text; in the given order.
    // Returns how many were appended.
    int add_files(const QStringList& paths);
    // Takes out the entries at `rows`; false when none of them is a row.
    bool remove_rows(const QList<int>& rows);
    // False when there was nothing to clear.
    bool clear();
    // Moves the entry at `row` by `delta` rows; false when either end is outside the list.
    bool move(int row, int delta);

    // What the model stores: the entries in order, trimmed, empty ones dropped.
    QStringList stored_list() const;
    // The entries that get a thumbnail, in list order.
    QStringList image_entries() const;

  private:
    QStringList _entries;
};

}  // namespace wh::editor
