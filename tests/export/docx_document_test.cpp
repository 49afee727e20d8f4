// The .docx writer, read back by python-docx: our blank document, formatting of paragraphs,
// runs and styles, bullet items tied to a real bullet definition, page breaks, templates.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "export/docx_document.h"
#include "export/docx_reader.h"

using wh::docx::Alignment;
using wh::docx::DocxDocument;
using wh::docx::DocxError;
using wh::docx::StyleFormat;

namespace {

// GoogleTest builds a new fixture object for each test, so every test writes into its own
// temporary folder, which QTemporaryDir deletes with the fixture. The same file name in two tests
// cannot clash.
class DocxDocumentTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return dir_.path() + '/' + name; }
    QTemporaryDir dir_;
};

TEST_F(DocxDocumentTest, BlankDocumentWithFormattingReadsBack) {
    DocxDocument doc = DocxDocument::blank();
    // Both styles get values that differ from the title's direct formatting below: 14 pt against
    // 18 pt, Georgia against Times New Roman. A value read back therefore shows which of the two
    // levels it came from.
    doc.set_style_format(QStringLiteral("Normal"),
                         StyleFormat{QStringLiteral("Georgia"), QStringLiteral("SimSun"), 14.0,
                                     QStringLiteral("112233"), 1.5});
    doc.set_style_format(QStringLiteral("List Bullet"),
                         StyleFormat{QStringLiteral("Georgia"), QStringLiteral("SimSun"), 14.0,
                                     QStringLiteral("112233"), 1.5});

    auto title = doc.add_paragraph(QStringLiteral("Daily Report (01/15/2025)"));
    for (auto run : title.runs()) {
        run.set_font_name(QStringLiteral("Times New Roman"));
        run.set_east_asia_font(QStringLiteral("KaiTi"));
        run.set_size_pt(18);
        run.set_bold(true);
        // Given in lower case on purpose: the colour is expected back as 4F81BD.
        run.set_color(QStringLiteral("4f81bd"));
    }
    title.set_alignment(Alignment::Center);
    title.set_space_before_pt(50);
    title.set_space_after_pt(20);
    title.set_line_spacing_multiple(1.5);

    auto bullet = doc.add_paragraph(QStringLiteral("  Painting 画画 & <glue>"),
                                    QStringLiteral("List Bullet"));
    // An explicit "not bold" has to be stored as such, so that it reads back as false and not as a
    // missing value.
    bullet.runs().front().set_bold(false);
    auto brk = doc.add_paragraph();
    brk.add_page_break();
    // Zero is a real setting here and must read back as 0.0, not be treated as "nothing set".
    brk.set_space_after_pt(0);
    doc.add_paragraph(QStringLiteral("after the break"));
    doc.save(path("out.docx"));

    const auto dump = wh::test::read_docx_with_python(path("out.docx"));
    // Asserted rather than expected, because the checks below index paragraphs 0 to 3.
    ASSERT_EQ(dump["paragraphs"].size(), 4u);
    const auto& t = dump["paragraphs"][0];
    EXPECT_EQ(t["text"], "Daily Report (01/15/2025)");
    // The title was added without a style name, and such a paragraph counts as Normal.
    EXPECT_EQ(t["style"], "Normal");
    EXPECT_EQ(t["alignment"], "CENTER");
    EXPECT_EQ(t["space_before"], 50.0);
    EXPECT_EQ(t["space_after"], 20.0);
    EXPECT_EQ(t["line_spacing"], 1.5);
    EXPECT_EQ(t["runs"][0]["font"], "Times New Roman");
    EXPECT_EQ(t["runs"][0]["east_asia"], "KaiTi");
    EXPECT_EQ(t["runs"][0]["size"], 18.0);
    EXPECT_EQ(t["runs"][0]["bold"], true);
    EXPECT_EQ(t["runs"][0]["color"], "4F81BD");

    const auto& b = dump["paragraphs"][1];
    EXPECT_EQ(b["text"], "  Painting 画画 & <glue>");  // leading blanks kept, markup escaped
    EXPECT_EQ(b["style"], "List Bullet");
    EXPECT_EQ(b["runs"][0]["bold"], false);

    EXPECT_TRUE(dump["paragraphs"][2]["page_break"]);
    EXPECT_EQ(dump["paragraphs"][2]["space_after"], 0.0);
    EXPECT_FALSE(dump["paragraphs"][3]["page_break"]);

    for (const char* name : {"Normal", "List Bullet"}) {
        SCOPED_TRACE(name);
        const auto& s = dump["styles"][name];
        EXPECT_EQ(s["font"], "Georgia");
        EXPECT_EQ(s["east_asia"], "SimSun");
        EXPECT_EQ(s["size"], 14.0);
        EXPECT_EQ(s["color"], "112233");
        EXPECT_EQ(s["line_spacing"], 1.5);
    }
    // "List Bullet" is tied to a real bullet definition in the numbering part.
    EXPECT_EQ(dump["styles"]["List Bullet"]["bullet"], "bullet");
    // No call in this test sets a creator; the writer fills it in by itself.
    EXPECT_EQ(dump["creator"], "Wrenhollow");
}

TEST_F(DocxDocumentTest, TextWithBreaksTabsAndControlCharacters) {
    DocxDocument doc = DocxDocument::blank();
    // The blank after \x0b is needed: a hex escape takes every hex digit that follows, so the "e"
    // of "end" would become part of it. The emoji lies outside the 16-bit range, so QString holds
    // it as two surrogates that must stay together when control characters are filtered out.
    doc.add_paragraph(QStringLiteral("one\ntwo\tthree\x01\x0b end \U0001F600"));
    doc.save(path("t.docx"));
    const auto dump = wh::test::read_docx_with_python(path("t.docx"));
    ASSERT_EQ(dump["paragraphs"].size(), 1u);
    // Characters XML cannot hold are dropped rather than corrupting the file.
    EXPECT_EQ(dump["paragraphs"][0]["text"], "one\ntwo\tthree end \U0001F600");
}

TEST_F(DocxDocumentTest, RejectsBadValuesAndMissingStyles) {
    DocxDocument doc = DocxDocument::blank();
    auto p = doc.add_paragraph(QStringLiteral("x"));
    // One digit short, six characters that are not all hex, a leading #, and nothing at all: only
    // six plain hex digits are a colour.
    for (const char* bad : {"4F81B", "zz81BD", "#4F81BD", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(p.runs().front().set_color(QString::fromLatin1(bad)), DocxError);
    }
    // Negative spacing is refused while 0 is allowed, as the page-break paragraph of the first
    // test shows. For a font size even 0 is refused.
    EXPECT_THROW(p.set_space_before_pt(-1), DocxError);
    EXPECT_THROW(p.runs().front().set_size_pt(0), DocxError);
    EXPECT_THROW(doc.add_paragraph(QStringLiteral("x"), QStringLiteral("Heading 9")), DocxError);
    // Also shows that the refused paragraph did not leave the style behind in the document.
    EXPECT_FALSE(doc.has_paragraph_style(QStringLiteral("Heading 9")));
    // Every field but the colour is left unset, so the exception can only come from "blue".
    EXPECT_THROW(doc.set_style_format(QStringLiteral("Normal"),
                                      StyleFormat{std::nullopt, std::nullopt, std::nullopt,
                                                  QStringLiteral("blue"), std::nullopt}),
                 DocxError);
}

TEST_F(DocxDocumentTest, TemplateKeepsContentStylesAndFooter) {
    // A template: page-number footer, two blank paragraphs, a letterhead line, a custom style.
    {
        DocxDocument t = DocxDocument::blank_with_page_number_footer();
        t.add_paragraph();
        t.add_paragraph(QStringLiteral("   "));
        t.add_paragraph(QStringLiteral("Little Acorns School"));
        t.add_paragraph();
        t.save(path("template.docx"));
    }
    DocxDocument doc = DocxDocument::open(path("template.docx"));
    // Of the template's four paragraphs the empty one and the one with three blanks go, since
    // white space alone counts as blank. Removal stops at the letterhead, so the empty paragraph
    // after it stays and "Report" becomes the third.
    doc.remove_leading_blank_paragraphs();
    doc.add_paragraph(QStringLiteral("Report"), QStringLiteral("List Bullet"));
    doc.save(path("from_template.docx"));

    const auto dump = wh::test::read_docx_with_python(path("from_template.docx"));
    EXPECT_EQ(wh::test::paragraph_texts(dump),
              (std::vector<std::string>{"Little Acorns School", "", "Report"}));
    EXPECT_EQ(dump["paragraphs"][2]["style"], "List Bullet");
    EXPECT_EQ(dump["footer_text"], "1");
    EXPECT_EQ(dump["styles"]["List Bullet"]["bullet"], "bullet");
}

TEST_F(DocxDocumentTest, CachedTemplateGivesFreshCopiesAndFollowsTheFile) {
    // Two saves in quick succession could carry the same file time, so the time is set explicitly.
    // setFileTime needs an open file, and ReadWrite opens it without emptying it. A failed ASSERT
    // in here leaves only the lambda, not the test.
    auto write_template = [&](const QString& letterhead, int seconds_later) {
        DocxDocument t = DocxDocument::blank();
        t.add_paragraph(letterhead);
        t.save(path("cached.docx"));
        QFile f(path("cached.docx"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(seconds_later),
                                  QFileDevice::FileModificationTime));
    };
    write_template(QStringLiteral("Alpha"), 0);
    {
        DocxDocument first = DocxDocument::open_cached(path("cached.docx"));
        first.add_paragraph(QStringLiteral("report of the first export"));
        StyleFormat georgia;
        georgia.font_name = QStringLiteral("Georgia");
        // Only the font is set. It changes a style as well as the text, so a copy that shared
        // either with the cache would show in the second document.
        first.set_style_format(QStringLiteral("Normal"), georgia);
        first.save(path("first.docx"));
    }
    // What the first export added is not in the template the second one starts from.
    DocxDocument second = DocxDocument::open_cached(path("cached.docx"));
    ASSERT_EQ(second.paragraphs().size(), 1u);
    EXPECT_EQ(second.paragraphs().front().text(), QStringLiteral("Alpha"));
    second.save(path("second.docx"));
    // JSON null means that Normal names no font, as in the untouched template.
    EXPECT_EQ(wh::test::read_docx_with_python(path("second.docx"))["styles"]["Normal"]["font"],
              nullptr);

    // A template of the same size written later is read anew; so is one that became unreadable.
    write_template(QStringLiteral("Omega"), 5);
    EXPECT_EQ(DocxDocument::open_cached(path("cached.docx")).paragraphs().front().text(),
              QStringLiteral("Omega"));
    {
        QFile f(path("cached.docx"));
        // This write stamps the file with the present time, normally earlier than the one set five
        // seconds ahead for "Omega". A cache that looked only for newer times would go on serving
        // "Omega".
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a package any more");
    }
    // The last good copy must not be handed out in place of the damaged file.
    EXPECT_THROW(DocxDocument::open_cached(path("cached.docx")), DocxError);
    EXPECT_THROW(DocxDocument::open_cached(path("missing.docx")), DocxError);
}

TEST_F(DocxDocumentTest, LeadingPictureParagraphIsKept) {
    // A paragraph holding only a picture has no text but is template content.
    DocxDocument t = DocxDocument::blank();
    t.add_paragraph();
    auto logo = t.add_paragraph();
    // append_child returns the new node, so the drawing ends up inside the run. An empty drawing
    // element is enough, as only its presence matters.
    logo.node().append_child("w:r").append_child("w:drawing");
    t.remove_leading_blank_paragraphs();
    // The empty first paragraph is gone and the picture's paragraph is left, so removal looks at
    // more than text.
    ASSERT_EQ(t.paragraphs().size(), 1u);
    EXPECT_TRUE(t.paragraphs().front().node().child("w:r").child("w:drawing"));
}

TEST_F(DocxDocumentTest, OpeningSomethingElseFails) {
    QFile f(path("not.docx"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text, not a zip package");
    // Closing flushes QFile's buffer; without it open() might find an empty file instead of the
    // text.
    f.close();
    EXPECT_THROW(DocxDocument::open(path("not.docx")), DocxError);
    EXPECT_THROW(DocxDocument::open(path("missing.docx")), DocxError);
}

TEST_F(DocxDocumentTest, RoundTripThroughBytes) {
    DocxDocument doc = DocxDocument::blank();
    doc.add_paragraph(QStringLiteral("kept"));
    DocxDocument again = DocxDocument::from_bytes(doc.to_bytes());
    ASSERT_EQ(again.paragraphs().size(), 1u);
    EXPECT_EQ(again.paragraphs().front().text(), QStringLiteral("kept"));
    // The styles must travel in the bytes too, not just the paragraphs.
    EXPECT_TRUE(again.has_paragraph_style(QStringLiteral("List Bullet")));
}

}  // namespace
