/*
 * Tells image entries from others by the file name's extension, without opening the file.
 */
#include "gui/editor/media_thumbnails.h"

#include <QFileInfo>
#include <QStringList>

namespace wh::editor {

bool is_image_entry(const QString& path) {
    static const QStringList extensions = {QStringLiteral(".jpeg"), QStringLiteral(".gif"),
                                           QStringLiteral(".jpg"),  QStringLiteral(".png"),
                                           QStringLiteral(".bmp"),  QStringLiteral(".webp")};
    // suffix() is the part after the last dot: "a.b.PNG" gives ".png", and a name without a dot
    // gives ".", which matches nothing.
    return extensions.contains(QStringLiteral(".") + QFileInfo(path).suffix().toLower());
}

}  // namespace wh::editor
