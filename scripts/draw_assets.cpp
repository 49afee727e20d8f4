// Draws the application's own splash picture and icons into assets/.
// Build and run by hand when the artwork changes:
//   g++ -std=c++20 -fPIC scripts/draw_assets.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_assets
//   QT_QPA_PLATFORM=offscreen /tmp/draw_assets assets
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A small round wren perched on a branch, on a rounded (or square) leaf-green tile.
QImage draw_logo(int size, bool rounded) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient bg(0, 0, 0, 256);
    bg.setColorAt(0, QColor(0x8f, 0xc9, 0x8a));
    bg.setColorAt(1, QColor(0x4f, 0x93, 0x5c));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    if (rounded)
        p.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);
    else
        p.drawRect(QRectF(0, 0, 256, 256));
    // Branch.
    p.setBrush(QColor(0x6b, 0x4a, 0x2b));
    p.drawRoundedRect(QRectF(36, 186, 184, 16), 8, 8);
    // Tail, cocked up the way wrens hold it.
    QPainterPath tail;
    tail.moveTo(150, 132);
    tail.lineTo(206, 62);
    tail.lineTo(222, 74);
    tail.lineTo(172, 150);
    tail.closeSubpath();
    p.setBrush(QColor(0x8a, 0x5a, 0x32));
    p.drawPath(tail);
    // Body and head.
    p.setBrush(QColor(0xa8, 0x71, 0x3f));
    p.drawEllipse(QRectF(62, 96, 120, 92));
    p.drawEllipse(QRectF(52, 74, 66, 62));
    // Breast.
    p.setBrush(QColor(0xe9, 0xc9, 0x9a));
    p.drawEllipse(QRectF(70, 122, 70, 58));
    // Wing.
    p.setBrush(QColor(0x7c, 0x50, 0x2a));
    p.drawEllipse(QRectF(110, 112, 62, 40));
    // Beak.
    QPainterPath beak;
    beak.moveTo(56, 100);
    beak.lineTo(30, 108);
    beak.lineTo(56, 112);
    beak.closeSubpath();
    p.setBrush(QColor(0x3a, 0x2a, 0x1a));
    p.drawPath(beak);
    // Eye with a highlight.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(78, 96), 9, 9);
    p.setBrush(QColor(0x1d, 0x14, 0x0c));
    p.drawEllipse(QPointF(77, 96), 6, 6);
    // Legs.
    p.setPen(QPen(QColor(0x3a, 0x2a, 0x1a), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(104, 182), QPointF(100, 192));
    p.drawLine(QPointF(126, 184), QPointF(126, 192));
    p.end();
    return img;
}

QImage draw_splash() {
    QImage img(300, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(QRectF(70, 30, 160, 160), draw_logo(320, true));
    QFont title(QStringLiteral("DejaVu Sans"), 26, QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(0x3d, 0x6b, 0x45));
    p.drawText(QRectF(0, 198, 300, 44), Qt::AlignCenter, QStringLiteral("Wrenhollow"));
    QFont sub(QStringLiteral("DejaVu Sans"), 11);
    p.setFont(sub);
    p.setPen(QColor(0x6b, 0x4a, 0x2b));
    p.drawText(QRectF(0, 240, 300, 24), Qt::AlignCenter, QStringLiteral("Daily class reports"));
    p.end();
    return img;
}

bool save(const QImage& img, const QString& path, const char* format) {
    QImageWriter w(path, format);
    if (!w.write(img)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(w.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    bool ok = save(draw_splash(), dir + "/loading_300x300.png", "png");
    for (bool rounded : {false, true}) {
        const QString base = dir + (rounded ? "/logo_rounded" : "/logo");
        ok &= save(draw_logo(256, rounded), base + ".png", "png");
        // The .ico writer stores one image; the 256 px one scales well to every size.
        ok &= save(draw_logo(256, rounded), base + ".ico", "ico");
        ok &= save(draw_logo(512, rounded), base + ".icns", "icns");
    }
    return ok ? 0 : 1;
}
