#include "gui/editor/thumbnail_cache.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>

namespace wh::editor {

QImage decode_thumbnail(const QString& path, int edge) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The reader applies a scaled size to the picture as stored, before the orientation turn,
    // so the stored size is scaled as is: the aspect ratio survives either way and the turned
    // result still fits the box.
    const QSize stored = reader.size();
    if (stored.isValid() && (stored.width() > edge || stored.height() > edge))
        reader.setScaledSize(stored.scaled(edge, edge, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return QImage();
    if (image.width() == edge && image.height() <= edge) return image;
    if (image.height() == edge && image.width() <= edge) return image;
    return image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

ThumbnailCache::ThumbnailCache(int capacity) : _capacity(std::max(1, capacity)) {}

QImage ThumbnailCache::thumbnail(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return QImage();
    const QDateTime modified = info.lastModified();
    const qint64 bytes = info.size();

    if (auto found = _by_path.find(path); found != _by_path.end()) {
        Entries::iterator entry = found.value();
        if (entry->modified == modified && entry->bytes == bytes) {
            _entries.splice(_entries.begin(), _entries, entry);
            return entry->image;
        }
        _entries.erase(entry);  // the file changed since it was read
        _by_path.erase(found);
    }

    ++_decodes;
    _entries.push_front(Entry{path, modified, bytes, decode_thumbnail(path)});
    _by_path.insert(path, _entries.begin());
    const QImage image = _entries.front().image;
    _trim();
    return image;
}

void ThumbnailCache::set_capacity(int capacity) {
    _capacity = std::max(1, capacity);
    _trim();
}

void ThumbnailCache::_trim() {
    while (static_cast<int>(_entries.size()) > _capacity) {
        _by_path.remove(_entries.back().path);
        _entries.pop_back();
    }
}

void ThumbnailCache::clear() {
    _entries.clear();
    _by_path.clear();
}

}  // namespace wh::editor
