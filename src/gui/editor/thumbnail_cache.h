#pragma once
// Thumbnails of image files for the classroom moments strip, decoded once and kept.
//
// A picture is decoded at (about) the thumbnail size rather than in full: the reader's own
// downscaling (the JPEG decoder skips most of the work) and then a smooth scale to fit the box.
// Thumbnails are kept by path, modification time and file size, so rebuilding the strip after a
// reorder or a removal decodes nothing again, while a file rewritten in place is read anew. The
// cache holds at most `capacity` thumbnails and drops the least recently used first.
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QString>
#include <list>

namespace wh::editor {

inline constexpr int THUMBNAIL_EDGE = 116;

// Reads the image at `path` upright (EXIF orientation applied) and scaled to fit `edge` by
// `edge` with its aspect ratio kept; a null image when the file cannot be read as an image.
QImage decode_thumbnail(const QString& path, int edge = THUMBNAIL_EDGE);

class ThumbnailCache {
  public:
    static constexpr int DEFAULT_CAPACITY = 200;  // ~54 KB each at 116 by 116

    explicit ThumbnailCache(int capacity = DEFAULT_CAPACITY);

    // The thumbnail of the file at `path`; a null image when it is missing or unreadable (an
    // unreadable file is not decoded again until it changes).
    QImage thumbnail(const QString& path);

    int decode_count() const { return _decodes; }
    int size() const { return static_cast<int>(_entries.size()); }
    int capacity() const { return _capacity; }
    // At least 1; the least recently used thumbnails beyond it are dropped at once.
    void set_capacity(int capacity);
    void clear();

  private:
    struct Entry {
        QString path;
        QDateTime modified;
        qint64 bytes = 0;
        QImage image;
    };
    using Entries = std::list<Entry>;  // most recently used first

    void _trim();

    int _capacity;
    int _decodes = 0;
    Entries _entries;
    QHash<QString, Entries::iterator> _by_path;
};

}  // namespace wh::editor
