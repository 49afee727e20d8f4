#include "gui/editor/media_thumbnails.h"

#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

namespace wh::editor {

bool is_image_entry(const QString& path) {
    static const QStringList extensions = {QStringLiteral(".jpeg"), QStringLiteral(".gif"),
                                           QStringLiteral(".jpg"),  QStringLiteral(".png"),
                                           QStringLiteral(".bmp"),  QStringLiteral(".webp")};
    return extensions.contains(QStringLiteral(".") + QFileInfo(path).suffix().toLower());
}

std::optional<QPixmap> media_thumbnail(const QString& path) {
    if (!is_image_entry(path)) return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Decoding at the thumbnail size is much faster; the size is in the stored orientation.
    QSize size = reader.size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    if (size.isValid())
        reader.setScaledSize(size.scaled(THUMBNAIL_EDGE, THUMBNAIL_EDGE, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return QPixmap::fromImage(image.scaled(THUMBNAIL_EDGE, THUMBNAIL_EDGE, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation));
}

}  // namespace wh::editor
