// Thumbnails of the classroom moments strip: decoded upright and fitted to 116 by 116, and kept
// by path, modification time and size so unchanged files are not decoded again.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "gui/editor/thumbnail_cache.h"
#include "media_test_images.h"

using namespace wh;
using editor::ThumbnailCache;

namespace {

// Each test gets its own temporary directory, so files and cache entries of one test cannot meet
// those of another. file() merely builds a path; nothing exists there until a test writes it.
class ThumbnailTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }
};

TEST_F(ThumbnailTest, ExifOrientationSixComesOutPortrait) {
    // Stored landscape, red on the left; turned clockwise the red half ends up on top.
    const QString path = file("phone.jpg");
    ASSERT_TRUE(test::write_jpeg_with_orientation(path, test::two_colour_image(400, 300), 6));
    const QImage thumb = editor::decode_thumbnail(path);
    ASSERT_FALSE(thumb.isNull());
    // The turn makes 400 by 300 into 300 by 400, and the height then sets the scale: 300 * 116 /
    // 400 = 87.
    EXPECT_EQ(thumb.size(), QSize(87, 116));
    // Column 43 is the middle of 87. Rows 10 and 105 lie far from the colour seam near row 58, so
    // blurring from scaling and JPEG does not reach them, and the loose limits allow for lossy
    // colours.
    const QColor top = thumb.pixelColor(43, 10);
    const QColor bottom = thumb.pixelColor(43, 105);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

TEST_F(ThumbnailTest, FitsTheBoxWithItsAspectKept) {
    struct Case {
        const char* name;
        const char* format;
        QSize stored;
        QSize thumb;
    };
    // The longer side becomes 116 and the other follows: 1200 by 300 gives 300 * 116 / 1200 = 29.
    const Case cases[] = {
        {"wide.png", "PNG", {1200, 300}, {116, 29}},
        {"tall.bmp", "BMP", {200, 800}, {29, 116}},
        {"big.jpg", "JPEG", {2000, 1500}, {116, 87}},
        {"small.png", "PNG", {58, 29}, {116, 58}},  // small pictures are enlarged to fit too
    };
    for (const Case& c : cases) {
        const QString path = file(c.name);
        ASSERT_TRUE(test::write_image(
            path, test::two_colour_image(c.stored.width(), c.stored.height()), c.format))
            << c.name;
        EXPECT_EQ(editor::decode_thumbnail(path).size(), c.thumb) << c.name;
    }
}

TEST_F(ThumbnailTest, UnreadableAndMissingFilesGiveNone) {
    const QString broken = file("broken.jpg");
    {
        // The inner block closes the file, so its bytes are on disk before the cache looks at it.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture at all");
    }
    ThumbnailCache cache;
    EXPECT_TRUE(cache.thumbnail(broken).isNull());
    EXPECT_TRUE(cache.thumbnail(broken).isNull());
    EXPECT_EQ(cache.decode_count(), 1) << "an unchanged unreadable file is not read twice";
    EXPECT_TRUE(cache.thumbnail(file("gone.png")).isNull());
    EXPECT_TRUE(cache.thumbnail(QStringLiteral("wh-media://abc123")).isNull());
    EXPECT_EQ(cache.decode_count(), 1) << "nothing to decode without a file";
}

TEST_F(ThumbnailTest, RewrittenFileIsDecodedAgain) {
    const QString path = file("a.png");
    ASSERT_TRUE(test::write_image(path, test::two_colour_image(300, 100), "PNG"));
    ThumbnailCache cache;
    // 100 * 116 / 300 is 38.67, and the expected 38 shows that the fraction is dropped, not
    // rounded.
    EXPECT_EQ(cache.thumbnail(path).size(), QSize(116, 38));
    EXPECT_EQ(cache.thumbnail(path).size(), QSize(116, 38));
    EXPECT_EQ(cache.decode_count(), 1);

    ASSERT_TRUE(test::write_image(path, test::two_colour_image(100, 300), "PNG"));
    {
        QFile f(path);
        // ReadWrite keeps the picture just written, where WriteOnly would truncate it;
        // setFileTime() needs an open file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Both writes can fall within one tick of the file system's clock. A time 60 seconds ahead
        // makes the modification time differ for certain.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                  QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(cache.thumbnail(path).size(), QSize(38, 116));
    EXPECT_EQ(cache.decode_count(), 2);
    EXPECT_EQ(cache.size(), 1) << "the stale thumbnail is replaced, not kept beside";
}

TEST_F(ThumbnailTest, DropsTheLeastRecentlyUsedBeyondItsCapacity) {
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << file(QStringLiteral("p%1.png").arg(i));
        ASSERT_TRUE(test::write_image(paths.back(), test::two_colour_image(20 + i, 20), "PNG"));
    }
    ThumbnailCache cache(3);
    for (int i = 0; i < 3; ++i) cache.thumbnail(paths[i]);
    cache.thumbnail(paths[0]);  // p0 is now the most recent, p1 the least
    // The fourth picture is the fourth decode and exceeds the capacity of 3, so one entry has to
    // go.
    cache.thumbnail(paths[3]);
    EXPECT_EQ(cache.size(), 3);
    EXPECT_EQ(cache.decode_count(), 4);
    cache.thumbnail(paths[0]);
    EXPECT_EQ(cache.decode_count(), 4) << "p0 stayed";
    // A hit leaves the count alone, so the step from 4 to 5 can only come from p1 being decoded
    // anew.
    cache.thumbnail(paths[1]);
    EXPECT_EQ(cache.decode_count(), 5) << "p1 was dropped";
}

}  // namespace
