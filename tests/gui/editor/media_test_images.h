#pragma once
// Pictures drawn by the media tests themselves: a two-coloured image saved in a chosen format,
// and a JPEG that carries an EXIF orientation tag.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

namespace wh::test {

// `width` by `height`: the left half red, the right half blue (so a turn is visible).
inline QImage two_colour_image(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

inline bool write_image(const QString& path, const QImage& image, const char* format,
                        int quality = 90) {
    return image.save(path, format, quality);
}

// A JPEG of `image` with an EXIF block whose only tag is Orientation = `orientation`
// (6: the stored picture must be turned 90 degrees clockwise to stand upright).
inline bool write_jpeg_with_orientation(const QString& path, const QImage& image,
                                        quint16 orientation) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 90)) return false;
    // APP1: "Exif\0\0", a big-endian TIFF header, one IFD with one SHORT entry, no next IFD.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2A\0\0\0\x08", 8);
    exif += QByteArray("\0\x01", 2);
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);
    exif += char(orientation >> 8);
    exif += char(orientation & 0xff);
    exif += QByteArray("\0\0", 2);
    exif += QByteArray("\0\0\0\0", 4);
    QByteArray segment("\xFF\xE1", 2);
    const int length = exif.size() + 2;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += exif;
    jpeg.insert(2, segment);  // right after the start-of-image marker
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

}  // namespace wh::test
