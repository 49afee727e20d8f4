// The Chinese names of a school, its classes and teachers, and the product's own Chinese texts,
// drawn with the fonts this machine has: every character must come out as a real glyph, not as
// the empty box a font draws for a character it lacks.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

namespace {

// One character drawn the way a label draws it, black on white.
QImage draw(const QString& text, const QFont& font) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    return image;
}

bool has_ink(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
}

}  // namespace

TEST(ChineseGlyphs, NamesAndTextsAreDrawnWithRealGlyphs) {
    QLabel label;
    QFont font = label.font();
    font.setPixelSize(32);
    const QStringList texts = {
        QStringLiteral("鹪鹩谷示范幼儿园"), QStringLiteral("向日葵班"),
        QStringLiteral("林老师"),           QStringLiteral("未检测到录音数据"),
        QStringLiteral("邮件发送失败"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The fonts the text layout picks (the label's own, or a fallback) must hold every
        // character: glyph 0 is a font's missing-glyph box.
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            for (const quint32 index : run.glyphIndexes()) {
                EXPECT_NE(index, 0u) << "missing glyph in " << raw.familyName().toStdString();
                ++glyphs;
            }
        }
        EXPECT_EQ(glyphs, text.size());
        for (const QChar c : text) {
            bool covered = false;
            for (const QGlyphRun& run : layout.glyphRuns())
                covered = covered || run.rawFont().supportsCharacter(c);
            EXPECT_TRUE(covered) << "no font for U+" << std::hex << unsigned(c.unicode());
        }
    }

    // And on screen: two different characters look different, and neither looks like what is
    // drawn for a character no font has (a private-use code point).
    const QImage jiao = draw(QStringLiteral("鹪"), font);
    const QImage liao = draw(QStringLiteral("鹩"), font);
    const QImage missing = draw(QString(QChar(0xE000)), font);
    EXPECT_TRUE(has_ink(jiao));
    EXPECT_TRUE(has_ink(liao));
    EXPECT_NE(jiao, liao);
    EXPECT_NE(jiao, missing);
    EXPECT_NE(liao, missing);
}
