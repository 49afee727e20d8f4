#pragma once
// Thumbnails of the classroom moments list: images only (videos and server media ids are listed
// as text), read upright (EXIF orientation applied) and scaled to fit 116 by 116.
#include <QPixmap>
#include <QString>
#include <optional>

namespace wh::editor {

inline constexpr int THUMBNAIL_EDGE = 116;

// True for .jpeg, .gif, .jpg, .png, .bmp and .webp (any case).
bool is_image_entry(const QString& path);
// Absent when the entry is not an image or the file cannot be read.
std::optional<QPixmap> media_thumbnail(const QString& path);

}  // namespace wh::editor
