#pragma once
// Test photos for the benchmarks: phone-sized JPEGs (4000 by 3000, quality 90) drawn with
// gradients and shapes that differ per photo, so the encoder and decoder have real work.
// Drawing text needs a QGuiApplication (or QApplication) to exist.
#include <QImage>
#include <QString>
#include <QStringList>

namespace wh::bench {

constexpr int PHOTO_WIDTH = 4000;
constexpr int PHOTO_HEIGHT = 3000;

// The picture of photo number `index` (0-based).
QImage make_photo(int index);

// Writes photo_1.jpg .. photo_<count>.jpg into `folder` and returns their paths; empty (with
// the failing path on standard error) when one cannot be written.
QStringList write_photos(const QString& folder, int count);

}  // namespace wh::bench
