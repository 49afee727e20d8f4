#pragma once
// Which classroom moments entries get a thumbnail: images only; videos and server media ids are
// listed as text. The thumbnails themselves come from the ThumbnailCache.
#include <QString>

#include "gui/editor/thumbnail_cache.h"

namespace wh::editor {

// True for .jpeg, .gif, .jpg, .png, .bmp and .webp (any case).
bool is_image_entry(const QString& path);

}  // namespace wh::editor
