#pragma once
// The splash screen shown while the main window loads.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSplashScreen>
#include <QString>
#include <optional>

namespace wh {

constexpr int SPLASH_WIDTH = 400;
constexpr int SPLASH_HEIGHT = 300;

// The splash picture (packaged resource first, then the user data folder), or absent.
std::optional<QImage> load_splash_image();
// Where the picture lands on the canvas: its own size unless wider than 400 or taller than
// 301 (then scaled to fit 400 x 300, keeping its aspect ratio), centred with floor division.
QRect splash_picture_rect(const QSize& picture_size);
// The 400 x 300 white canvas with the picture centred (scaled down only when wider than
// 400 or taller than 301) and a black frame.
QPixmap compose_splash_canvas(const std::optional<QImage>& picture);
// Builds and shows the splash; nullptr when it could not be built.
QSplashScreen* create_splash_screen(QApplication* app);
// Shows `message` bottom-centre in black and drains events `times` times when `app` is given.
void update_splash(QSplashScreen* splash, const QString& message, QApplication* app = nullptr,
                   int times = 3, double delay_seconds = 0.0);

}  // namespace wh
