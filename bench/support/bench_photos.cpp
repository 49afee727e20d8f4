/*
 * Draws each picture from its index alone, with no random source, so repeated runs encode the same
 * scene, and saves one picture at a time so that a single full-size image is held in memory.
 */
#include "bench_photos.h"

#include <QDir>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>

namespace wh::bench {

QImage make_photo(int index) {
    QImage image(PHOTO_WIDTH, PHOTO_HEIGHT, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, PHOTO_WIDTH, PHOTO_HEIGHT);
    // Successive photos start 37 degrees apart on the hue circle: index 9 starts at 333, and its
    // second hue is 453 % 360 = 93.
    sky.setColorAt(0, QColor::fromHsv((index * 37) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 200, 90));
    p.fillRect(image.rect(), sky);
    for (int i = 0; i < 60; ++i) {
        const int x = (i * 977 + index * 131) % PHOTO_WIDTH;
        const int y = (i * 613 + index * 71) % PHOTO_HEIGHT;
        p.setBrush(QColor::fromHsv((i * 23 + index * 11) % 360, 180, 200));
        p.drawEllipse(QPoint(x, y), 80 + (i * 37) % 300, 60 + (i * 53) % 250);
    }
    p.setFont(QFont(QStringLiteral("Sans"), 200));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Photo %1").arg(index + 1));
    return image;
}

QStringList write_photos(const QString& folder, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("photo_%1.jpg").arg(i + 1));
        if (!make_photo(i).save(path, "JPEG", 90)) {
            QTextStream(stderr) << "cannot write " << path << '\n';
            // Files saved before the failure stay in the folder; only the list of paths is
            // dropped.
            return {};
        }
        paths << path;
    }
    return paths;
}

}  // namespace wh::bench
