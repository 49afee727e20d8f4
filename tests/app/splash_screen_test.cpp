/*
 * Checks how pictures of different sizes are placed and painted on the 400 by 300 splash canvas.
 * The first test pins the placement arithmetic alone. The others compose a canvas and read single
 * pixels, with solid colours so that each expected value is exact.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "app/splash_screen.h"

TEST(SplashScreen, PictureRectFollowsTheFitRule) {
    struct Case {
        QSize picture;
        QRect expected;
    };
    // Margins are halved and rounded down, also below zero: (300 - 301) / 2 gives -1, where plain
    // integer division would give 0. 100x900 shrinks to 33x300, and 367 / 2 puts it at x 183.
    const Case cases[] = {
        {{400, 301}, {0, -1, 400, 301}},  // one row of tolerance: drawn unscaled, top row above
        {{401, 300}, {0, 0, 400, 299}},   // one column too wide: scaled down to fit
        {{300, 300}, {50, 0, 300, 300}}, {{301, 299}, {49, 0, 301, 299}},  // odd margins round down
        {{800, 600}, {0, 0, 400, 300}},  {{100, 900}, {183, 0, 33, 300}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wh::splash_picture_rect(c.picture), c.expected)
            << c.picture.width() << "x" << c.picture.height();
    }
}

TEST(SplashScreen, CanvasIsWhiteWithBlackFrameAndCentredPicture) {
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QImage canvas = wh::compose_splash_canvas(picture).toImage();
    ASSERT_EQ(canvas.size(), QSize(400, 300));
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(399, 299), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(200, 0), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(10, 10), QColor(Qt::white));
    // The picture starts at (400 - 100) / 2 = 150 and (300 - 50) / 2 = 125, so (249, 174) is its
    // last pixel.
    EXPECT_EQ(canvas.pixelColor(150, 125), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(249, 174), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(250, 175), QColor(Qt::white));
}

TEST(SplashScreen, TallPictureKeepsItsUnscaledRowsShiftedUp) {
    QImage picture(400, 301, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int x = 0; x < 400; ++x) picture.setPixelColor(x, 2, Qt::green);
    const QImage canvas = wh::compose_splash_canvas(picture).toImage();
    // Row 2 of the picture lands on canvas row 1: drawn one pixel above, not scaled.
    EXPECT_EQ(canvas.pixelColor(200, 1), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(200, 2), QColor(Qt::red));
}

TEST(SplashScreen, MissingPictureGivesPlainCanvas) {
    const QImage canvas = wh::compose_splash_canvas(std::nullopt).toImage();
    EXPECT_EQ(canvas.pixelColor(200, 150), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(0, 150), QColor(Qt::black));
}
