/*
 * Loads the splash picture, draws it on a fixed 400 x 300 canvas and shows the result as a
 * QSplashScreen that later takes progress messages. A missing or unreadable picture just leaves a
 * white canvas with its frame, so the splash still appears. Events are processed by hand after
 * showing and after a message, because the window could otherwise stay unpainted while start-up
 * work keeps the thread busy.
 */
#include "app/splash_screen.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QThread>

#include "utils/helpers.h"
#include "utils/resource_path.h"

namespace wh {

namespace {
const QString kSplashRelative = QStringLiteral("assets/loading_300x300.png");
}

std::optional<QImage> load_splash_image() {
    QString path = resource_path(kSplashRelative);
    if (!QFileInfo::exists(path)) path = join_path(get_user_data_path(), kSplashRelative);
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "Splash picture not found:" << path
                             << "(assets/loading_300x300.png should exist)";
        return std::nullopt;
    }
    QImageReader reader(path);
    // Applies the orientation stored in the picture's metadata, so the size used for centring is
    // the size as seen.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        qWarning().noquote() << "Splash picture could not be loaded:" << path << "-"
                             << reader.errorString() << "(assets/loading_300x300.png should exist)";
        return std::nullopt;
    }
    return image;
}

QRect splash_picture_rect(const QSize& picture_size) {
    // For example, an 800 x 400 picture shrinks to 400 x 200 and lands at (0, 50), while a 200 x
    // 100 one keeps its size and lands at (100, 100).
    QSize size = picture_size;
    // One pixel of tolerance in height: a 400 x 301 picture is drawn at its own size.
    if (size.width() > SPLASH_WIDTH || size.height() > SPLASH_HEIGHT + 1)
        size = size.scaled(SPLASH_WIDTH, SPLASH_HEIGHT, Qt::KeepAspectRatio);
    // Integer division in C++ truncates toward zero, while this rounds down: for a picture 301
    // high the difference is -1 and the result -1, where -1 / 2 would give 0.
    const auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return QRect(
        QPoint(floor_half(SPLASH_WIDTH - size.width()), floor_half(SPLASH_HEIGHT - size.height())),
        size);
}

QPixmap compose_splash_canvas(const std::optional<QImage>& picture) {
    QPixmap canvas(SPLASH_WIDTH, SPLASH_HEIGHT);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    if (picture && !picture->isNull()) {
        const QRect target = splash_picture_rect(picture->size());
        QImage image = *picture;
        if (target.size() != image.size())
            image = image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // An odd overhang puts the extra row above the canvas.
        painter.drawImage(target.topLeft(), image);
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the width and height given, so the
    // subtraction keeps the right and bottom edges on the canvas.
    painter.drawRect(0, 0, SPLASH_WIDTH - 1, SPLASH_HEIGHT - 1);
    painter.end();
    return canvas;
}

QSplashScreen* create_splash_screen(QApplication* app) {
    QElapsedTimer timer;
    timer.start();
    try {
        const QPixmap canvas = compose_splash_canvas(load_splash_image());
#ifdef Q_OS_MACOS
        const Qt::WindowFlags flags = Qt::SplashScreen | Qt::WindowStaysOnTopHint;
#else
        const Qt::WindowFlags flags =
            Qt::WindowStaysOnTopHint | Qt::SplashScreen | Qt::FramelessWindowHint;
#endif
        auto* splash = new QSplashScreen(canvas, flags);
        splash->clearMessage();
        splash->show();
        splash->raise();
        splash->activateWindow();
        // Two short rounds give the window system time to map the window and Qt the chance to
        // paint it; the sleeps add about 10 ms in total.
        for (int i = 0; i < 2; ++i) {
            if (app) QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        qInfo().noquote() << QStringLiteral("Splash screen shown in %1 s")
                                 .arg(timer.elapsed() / 1000.0, 0, 'f', 3);
        return splash;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Could not create the splash screen:" << e.what();
        return nullptr;
    }
}

void update_splash(QSplashScreen* splash, const QString& message, QApplication* app, int times,
                   double delay_seconds) {
    if (!splash) return;
    try {
        splash->showMessage(message, Qt::AlignBottom | Qt::AlignHCenter, Qt::black);
    } catch (...) {
        return;
    }
    if (app) drain_events(app, times, delay_seconds);
}

}  // namespace wh
