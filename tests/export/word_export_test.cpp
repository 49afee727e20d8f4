// Word export, read back by python-docx: the common page, child pages of present children,
// the content formatter, styles from the configuration, file names, folders and failures.
#include "export/word_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>

#include "export/docx_reader.h"
#include "support/temp_data_dir.h"
#include "utils/default_configs.h"

using wh::Json;
using wh::ReportModel;
using wh::StepManager;

namespace {

// Local date in the form the export gives its folder and file name when the report date is empty.
// Comparisons with it hold while the export and the expectation fall on the same day.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// gtest builds a new fixture object for each test, so files written by one test do not reach the
// next. The Word configuration cache outlives the fixture, which is why it is reset on both sides
// of a test.
class WordExportTest : public ::testing::Test {
  protected:
    // Runs once data_ exists, so the first export of the test loads its configuration afresh
    // instead of reusing one cached by an earlier test.
    void SetUp() override { wh::reset_word_config_cache_for_tests(); }
    // Runs before data_ is destroyed, so a configuration read from this test's folder is not left
    // cached for later tests.
    void TearDown() override { wh::reset_word_config_cache_for_tests(); }

    // A configuration of our own in the test's data folder (wins over the packaged copy).
    void write_config(const Json& config) {
        // ASSERT_ macros need a void function. A failure here leaves this helper before the cache
        // reset but does not by itself stop the test that called it.
        ASSERT_TRUE(wh::write_json_file_atomic(data_.file("configs/config_word.json"), config));
        // Without this reset a second call in the same test, as in the loop of
        // ConfigurationFailures, would still export with the configuration loaded before it.
        wh::reset_word_config_cache_for_tests();
    }

    // The export refuses a manager without steps (see StepManagerWithoutSteps), so the tests that
    // expect a document pass one filled with the built-in steps.
    static StepManager default_steps() { return StepManager(wh::builtin_default_steps()); }

    // Date 2025-01-15, class K1, teacher Ms. Lee; Ann present, Bob absent, an unnamed third
    // child present with bullet notes.
    static void fill_report(ReportModel& m) {
        // The values are chosen for their edge cases, and FullReportReadsBack lists the resulting
        // paragraphs by position. Changing a value here shifts the indices that test uses.
        m.set_field("common.report_date", "2025-01-15");
        m.set_field("common.class_name", "K1");
        m.set_field("common.teacher_name", "Ms. Lee");
        // A single line break is joined with a space and a blank line starts a new paragraph, so
        // this gives two: "We built a tower together." and "Everyone helped tidy up."
        m.set_field("common.classroom_highlights",
                    "We built a tower\ntogether.\n\nEveryone helped tidy up.");
        // One marked line turns the section into a list: "Snack time" becomes a bullet without a
        // marker of its own, and the lone "*" has no text left and yields no paragraph.
        m.set_field("common.today_activities", "- Painting\nSnack time\n*");
        // Blank text counts as empty, so the common page gets no heading for this field.
        m.set_field("common.lunch_snack", "   ");
        // Children are addressed by the order in which they are added, so each add_child must come
        // before the set_field calls that use its index.
        m.add_child("Ann");
        m.set_field("children[0].learning_highlights", "Ann counted to twenty.");
        m.set_field("children[0].care_lunch_amount", "about half");
        m.set_field("children[0].care_nap_duration", "1 hr 30 min");
        m.set_field("children[0].care_poo_count", "2 times");
        m.add_child("Bob");
        // Spaces alone do not make a child present, so Bob gets no page. A check for a merely
        // non-empty string would give him one.
        m.set_field("children[1].other_notes", "  ");
        // With no name, the page title falls back to a numbered label. The number is the position
        // in the whole list, absent Bob included, hence "孩子3" on the second child page.
        m.add_child("");
        // No care field is set for this child, so the Daily Cares lines show their fallback texts,
        // such as "Did not eat lunch.", ahead of the two bullets.
        m.set_field("children[2].other_notes", "• Brought a new hat\n• Needs spare socks");
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the folder object is
    // alive during both cache resets.
    wh::test::TempDataDir data_;
};

TEST_F(WordExportTest, FullReportReadsBack) {
    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    const auto result = wh::export_report_to_word(m, std::nullopt, &steps, true);
    ASSERT_TRUE(result.success) << result.message.toStdString();
    // The message carries the bare file name; the full path is returned separately in file_path.
    EXPECT_EQ(result.message, "Exported successfully: DailyReport-2025-01-15.docx");
    ASSERT_TRUE(result.file_path);
    EXPECT_EQ(*result.file_path,
              QDir(data_.path()).filePath("reports/2025-01-15/DailyReport-2025-01-15.docx"));

    const auto dump = wh::test::read_docx_with_python(*result.file_path);
    // The order matters as much as the texts: positions 0 to 10 are the common page, 11 to 19
    // Ann's break and page, 20 to 29 those of the third child. The checks below index paragraphs
    // by these positions.
    const std::vector<std::string> expected = {
        // common page
        "", "Daily Report (01/15/2025)", "Class: K1", "Teacher: Ms. Lee", "",
        "Classroom Highlights", "We built a tower together.", "Everyone helped tidy up.",
        "Today's Activities", "Painting", "Snack time",
        // page break (python-docx reads it as a line feed), Ann
        "\n", "", "Ann", "Learning & Highlights", "Ann counted to twenty.", "Daily Cares",
        "Lunch: Ate about half meal.", "Nap: 1 hr 30 min.", "Poo: 2 times.",
        // page break, the unnamed third child (Bob is absent)
        "\n", "", "孩子3", "Daily Cares", "Lunch: Did not eat lunch.", "Nap: Did not nap.",
        "Poo: No poo today.", "Other Notes", "Brought a new hat", "Needs spare socks"};
    // An assertion rather than an expectation, because the code below indexes fixed positions.
    // With fewer paragraphs, operator[] on the const JSON array would read past its end, which is
    // undefined behaviour.
    ASSERT_EQ(wh::test::paragraph_texts(dump), expected);
    const auto& p = dump["paragraphs"];

    // Spacer, title and lines of the common page.
    EXPECT_EQ(p[0]["space_after"], 12.0);
    const auto& title = p[1];
    EXPECT_EQ(title["alignment"], "CENTER");
    EXPECT_EQ(title["space_before"], 50.0);
    EXPECT_EQ(title["space_after"], 20.0);
    EXPECT_EQ(title["line_spacing"], 1.5);
    EXPECT_EQ(title["runs"][0]["font"], "Times New Roman");
    // Word keeps a separate font for East Asian text, so it is checked beside the Latin one; names
    // and labels may hold Chinese characters.
    EXPECT_EQ(title["runs"][0]["east_asia"], "Times New Roman");
    EXPECT_EQ(title["runs"][0]["size"], 18.0);
    EXPECT_EQ(title["runs"][0]["bold"], true);
    EXPECT_EQ(title["runs"][0]["color"], "4F81BD");
    EXPECT_EQ(p[2]["alignment"], "LEFT");
    EXPECT_EQ(p[2]["runs"][0]["size"], 14.0);
    EXPECT_EQ(p[2]["runs"][0]["east_asia"], "Times New Roman");
    EXPECT_EQ(p[4]["space_after"], 0.0);  // teacher_content_gap_pt

    // Heading, prose and bullets.
    EXPECT_EQ(p[5]["runs"][0]["size"], 16.0);
    EXPECT_EQ(p[5]["space_before"], 20.0);
    EXPECT_EQ(p[6]["style"], "Normal");
    EXPECT_EQ(p[6]["runs"][0]["bold"], false);
    EXPECT_EQ(p[6]["runs"][0]["color"], "000000");
    EXPECT_EQ(p[9]["style"], "List Bullet");
    // This is "Snack time", which had no marker in the input, so the style shows that the whole
    // section became a list.
    EXPECT_EQ(p[10]["style"], "List Bullet");
    EXPECT_EQ(p[10]["runs"][0]["size"], 14.0);

    // Page breaks: one before the child pages, one between them, none at the end.
    std::vector<size_t> breaks;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i]["page_break"]) breaks.push_back(i);
    }
    // Position 11 precedes Ann's page and 20 the third child's. The last paragraph is at 29, so a
    // break after the final page would add a third entry.
    EXPECT_EQ(breaks, (std::vector<size_t>{11, 20}));
    EXPECT_EQ(p[11]["space_after"], 0.0);
    EXPECT_EQ(p[13]["alignment"], "LEFT");  // child name
    EXPECT_EQ(p[13]["space_before"], 50.0);

    // Document defaults.
    for (const char* style : {"Normal", "List Bullet"}) {
        SCOPED_TRACE(style);
        EXPECT_EQ(dump["styles"][style]["font"], "Times New Roman");
        EXPECT_EQ(dump["styles"][style]["size"], 14.0);
        EXPECT_EQ(dump["styles"][style]["line_spacing"], 1.5);
        EXPECT_EQ(dump["styles"][style]["color"], "000000");
    }
    EXPECT_EQ(dump["styles"]["List Bullet"]["bullet"], "bullet");
}

TEST_F(WordExportTest, RepeatedExportsGetSuffixesAndNeverOverwrite) {
    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    QStringList names;
    // The same model is exported three times into one dated folder. The first file takes the plain
    // name and the later ones get _1 and _2, so an existing document is kept.
    for (int i = 0; i < 3; ++i) {
        const auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
        ASSERT_TRUE(r.success) << r.message.toStdString();
        names << r.message;
        EXPECT_TRUE(QFileInfo(*r.file_path).isFile());
    }
    EXPECT_EQ(names, (QStringList{"Exported successfully: DailyReport-2025-01-15.docx",
                                  "Exported successfully: DailyReport-2025-01-15_1.docx",
                                  "Exported successfully: DailyReport-2025-01-15_2.docx"}));
    // Without return_file_path only the pair; a caller's own file name is used as given.
    const auto r = wh::export_report_to_word(m, QStringLiteral("mine.docx"), &steps);
    EXPECT_TRUE(r.success);
    // The fourth argument is left out here, so file_path stays empty even though the export
    // succeeded.
    EXPECT_FALSE(r.file_path);
    // A caller's file name replaces just the name; the folder still comes from the report date.
    EXPECT_TRUE(QFileInfo::exists(data_.file("reports/2025-01-15/mine.docx")));
}

// Exported documents are children's data: the document is its owner's alone (0600) in folders
// for its owner alone (0700), whatever the umask, also when reports/ itself is made again
// because it was deleted while the program ran.
TEST_F(WordExportTest, ExportedDocumentsAreOwnerOnly) {
    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    // Removes the folder so that the export has to create both reports/ and the dated folder, and
    // the modes of both can be checked.
    QDir(data_.file("reports")).removeRecursively();
    // Under this mask an ordinary create would give files 0644 and folders 0755, so 0600 and 0700
    // below show that the export sets the modes itself. The mask belongs to the whole process, so
    // it is put back before the first ASSERT_ can leave the test.
    const mode_t previous = ::umask(022);
    const auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    ::umask(previous);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    // Keeps the permission bits and drops the file type. If stat fails the result is 07777, which
    // equals none of the expected modes, so a missing file fails the check instead of passing by
    // accident.
    const auto mode_of = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777
                                                                       : mode_t(07777);
    };
    EXPECT_EQ(mode_of(data_.file("reports/2025-01-15/DailyReport-2025-01-15.docx")), 0600u);
    EXPECT_EQ(mode_of(data_.file("reports/2025-01-15")), 0700u);
    EXPECT_EQ(mode_of(data_.file("reports")), 0700u);
}

TEST_F(WordExportTest, AllChildrenAbsentGivesCommonPageOnly) {
    ReportModel m;
    m.set_field("common.report_date", "");
    // Ann is added but no field is filled in, which makes her absent: no child page and no page
    // break follow the common page.
    m.add_child("Ann");
    const StepManager steps = default_steps();
    const auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    // An empty date: empty title date, today's date in the name and the folder.
    EXPECT_EQ(
        *r.file_path,
        QDir(data_.path()).filePath("reports/" + today() + "/DailyReport-" + today() + ".docx"));
    const auto dump = wh::test::read_docx_with_python(*r.file_path);
    // Class and teacher were not set, so their lines show the fallback labels "Class" and "Not
    // specified" instead of being left out.
    EXPECT_EQ(wh::test::paragraph_texts(dump),
              (std::vector<std::string>{"", "Daily Report ()", "Class: Class",
                                        "Teacher: Not specified", ""}));
}

TEST_F(WordExportTest, StepManagerWithoutSteps) {
    ReportModel m;
    // The pointer passed is valid but the manager holds no steps; the export must reject this just
    // as an unusable manager, returning a failure and no path.
    StepManager empty(std::vector<wh::Step>{});
    const auto r = wh::export_report_to_word(m, std::nullopt, &empty, true);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, QString::fromUtf8("导出失败: step_manager无效或未初始化"));
    EXPECT_FALSE(r.file_path);
}

// Each style value is looked up key by key: first in the configured style, then in the built-in
// map for that style. The document-wide values end up in the Normal style. The edits below make
// each level give a different number, so a wrong order shows.
TEST_F(WordExportTest, StyleLookupRule) {
    Json config = wh::DEFAULT_CONFIG_WORD();
    // Replaces the whole title style, so bold, alignment and line spacing are absent from it and
    // must come from the built-in map.
    config["title_style"] = Json{{"color", "FF0000"}, {"font_size_pt", 24}};  // no line_spacing
    config.erase("content_body_style");                                       // the built-in map
    config["content_heading_style"]["line_spacing"] = 2.5;
    // Differs from the title's built-in 1.5, so the line spacing of paragraph 1 tells which level
    // won, while Normal must show 2.0.
    config["line_spacing"]["multiple"] = 2.0;
    config["font"]["default"]["name"] = "Georgia";
    config["font"]["default"]["east_asia"] = "SimSun";
    config["class_style"]["font_name"] = "Verdana";
    write_config(config);

    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    const auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    const auto dump = wh::test::read_docx_with_python(*r.file_path);
    const auto& p = dump["paragraphs"];
    EXPECT_EQ(p[1]["runs"][0]["color"], "FF0000");
    EXPECT_EQ(p[1]["runs"][0]["size"], 24.0);
    EXPECT_EQ(p[1]["runs"][0]["bold"], true);            // from the built-in map
    EXPECT_EQ(p[1]["alignment"], "CENTER");              // from the built-in map
    EXPECT_EQ(p[1]["line_spacing"], 1.5);                // built-in map before the document's 2.0
    EXPECT_EQ(p[2]["runs"][0]["font"], "Verdana");       // class line
    EXPECT_EQ(p[2]["runs"][0]["east_asia"], "Verdana");  // its font is also the East Asian one
    EXPECT_EQ(p[5]["line_spacing"], 2.5);
    EXPECT_EQ(p[6]["runs"][0]["size"], 14.0);  // content_body_style from the built-in map
    EXPECT_EQ(dump["styles"]["Normal"]["font"], "Georgia");
    EXPECT_EQ(dump["styles"]["Normal"]["east_asia"], "SimSun");
    EXPECT_EQ(dump["styles"]["Normal"]["line_spacing"], 2.0);
}

TEST_F(WordExportTest, ConfigurationFailures) {
    // Each case edits a configuration through change and names the exact message that the export
    // must return for it.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"default teacher", [](Json& c) { c["labels"].erase("default_teacher"); },
         "Export failed: missing configuration key: labels.default_teacher"},
        {"font name", [](Json& c) { c["font"]["default"].erase("name"); },
         "Export failed: missing configuration key: font.default.name"},
        {"save directory", [](Json& c) { c["paths"].erase("save_directory"); },
         "Export failed: missing configuration key: paths.save_directory"},
        {"default child", [](Json& c) { c["labels"].erase("default_child"); },
         "Export failed: missing configuration key: labels.default_child"},
        {"colour", [](Json& c) { c["title_style"]["color"] = "blue"; },
         "Export failed: invalid colour value: 'blue'"},
        {"placeholder", [](Json& c) { c["labels"]["title_format"] = "Report {day}"; },
         "Export failed: unknown placeholder {day} in 'Report {day}'"},
    };
    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the defaults in each round, so one case's damage does not carry over
        // and hide the message of the next.
        Json config = wh::DEFAULT_CONFIG_WORD();
        c.change(config);
        write_config(config);
        const auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message.toStdString(), c.message);
        // A failed export must leave no dated folder behind. No export in this loop succeeds, so a
        // folder found here would come from a failing one.
        EXPECT_FALSE(QFileInfo::exists(data_.file("reports/2025-01-15")));
    }
    // A long error text is cut to 200 characters and "...".
    Json config = wh::DEFAULT_CONFIG_WORD();
    // The unknown placeholder makes the export fail, and its message quotes the long format.
    // "unknown placeholder {other} in '" takes 32 characters, so the cut at 200 falls after 168 of
    // the 300 x's.
    config["labels"]["title_format"] = std::string(300, 'x') + "{other}";
    write_config(config);
    const auto r = wh::export_report_to_word(m, std::nullopt, &steps);
    ASSERT_FALSE(r.success);
    // The prefix is not counted in the limit: 15 characters, then 200 of error text, then 3 dots,
    // 218 in all.
    EXPECT_EQ(r.message.size(), QString("Export failed: ").size() + 200 + 3);
    EXPECT_TRUE(r.message.endsWith("xxx..."));
}

TEST_F(WordExportTest, ConfigCacheAndFallbacks) {
    Json config = wh::DEFAULT_CONFIG_WORD();
    config["labels"]["class_prefix"] = "Group: ";
    write_config(config);
    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    ASSERT_TRUE(r.success);
    // The running process keeps the configuration it read first.
    config["labels"]["class_prefix"] = "Room: ";
    // Writes the file directly, because write_config would also reset the cache and the second
    // export would then pick up "Room: ".
    ASSERT_TRUE(wh::write_json_file_atomic(data_.file("configs/config_word.json"), config));
    r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(wh::test::read_docx_with_python(*r.file_path)["paragraphs"][2]["text"], "Group: K1");

    // Missing file: written from the defaults; invalid JSON: defaults, file left alone.
    const QString missing = data_.file("elsewhere/config_word.json");
    // The cache holds the "Group: " configuration at this point, yet loading another path must
    // return the plain defaults.
    EXPECT_EQ(wh::load_word_config(missing), wh::DEFAULT_CONFIG_WORD());
    EXPECT_EQ(wh::read_json_file(missing).value, wh::DEFAULT_CONFIG_WORD());
    ASSERT_TRUE(wh::test::write_text_file(data_.file("bad.json"), "{not json"));
    EXPECT_EQ(wh::load_word_config(data_.file("bad.json")), wh::DEFAULT_CONFIG_WORD());
    // The broken file keeps its content, so someone who made a typing error can still repair their
    // own settings.
    EXPECT_EQ(wh::test::read_text_file(data_.file("bad.json")), "{not json");
}

TEST_F(WordExportTest, DateFormatting) {
    // Slashed dates are read month first, so 1/5 is January 5; 13/04 cannot be and is read day
    // first, giving 04/13. A time part is dropped and outer spaces are ignored. Text that is no
    // real date, such as February 30, comes back unchanged, spaces included.
    const std::vector<std::pair<QString, QString>> cases = {
        {"2025-01-15", "01/15/2025"},
        {"1/5/2025", "01/05/2025"},
        {"2025/02/03", "02/03/2025"},
        {"13/04/2025", "04/13/2025"},
        {"01-15-2025", "01/15/2025"},
        {"2025-01-15 08:30:00", "01/15/2025"},
        {" 2025-01-15 ", "01/15/2025"},
        {"2025-02-30", "2025-02-30"},
        {"Jan 5", "Jan 5"},
        {"", ""},
        {"   ", "   "},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(wh::format_date_to_mdy(in), out) << in.toStdString();
}

TEST_F(WordExportTest, FileNames) {
    struct Case {
        const char* date;
        const char* class_name;
        const char* format;
        QString expected;
    };
    // Characters not allowed in names become "-", and runs shrink to one: "K1//A?" followed by
    // "-{date}" gives "K1-A-2025-01-15". Dots and spaces around a value are trimmed. ".docx" is
    // added unless the format already ends in it, in any case. An unknown or unclosed placeholder
    // falls back to the default name, whereas one in title_format fails the export.
    const std::vector<Case> cases = {
        {"2025-01-15", "", nullptr, "DailyReport-2025-01-15.docx"},
        {"01/15/2025", "", nullptr, "DailyReport-01-15-2025.docx"},
        {"Jan 5", "", nullptr, "DailyReport-Jan 5.docx"},
        {"", "", nullptr, "DailyReport-" + today() + ".docx"},
        {"2025-01-15", "K1/A", "{class_name}", "K1-A.docx"},
        {"2025-01-15", "K1//A?", "{class_name}-{date}.DOCX", "K1-A-2025-01-15.DOCX"},
        {"2025-01-15", " .K1. ", "{class_name}_{teacher_name}", "K1_.docx"},
        {"2025-01-15", "K1", "{school}.docx", "DailyReport-2025-01-15.docx"},
        {"2025-01-15", "K1", "{date", "DailyReport-2025-01-15.docx"},
    };
    for (const auto& c : cases) {
        // A null format means that the default configuration is used unchanged; the label avoids
        // handing a null pointer to the trace.
        SCOPED_TRACE(c.format ? c.format : "default");
        ReportModel m;
        m.set_field("common.report_date", c.date);
        m.set_field("common.class_name", c.class_name);
        Json config = wh::DEFAULT_CONFIG_WORD();
        if (c.format) config["file_naming"]["format"] = c.format;
        EXPECT_EQ(wh::generate_filename(m, config), c.expected);
    }
    // At most 180 characters, cut before the extension.
    ReportModel m;
    m.set_field("common.report_date", "2025-01-15");
    m.set_field("common.class_name", QString(300, QChar(0x73ED)));  // 班
    Json config = wh::DEFAULT_CONFIG_WORD();
    config["file_naming"]["format"] = "{class_name}";
    const QString name = wh::generate_filename(m, config);
    // The limit includes the extension: 175 of the 300 characters remain, plus the 5 of ".docx".
    // Cutting after adding the extension would lose it.
    EXPECT_EQ(name.size(), 180);
    EXPECT_TRUE(name.endsWith(QString(QChar(0x73ED)) + ".docx"));
}

TEST_F(WordExportTest, SaveFolders) {
    const Json config = wh::DEFAULT_CONFIG_WORD();
    const QString root = QDir(data_.path()).filePath("reports");
    // Without a model there is no date to use, so the file goes straight into reports/.
    EXPECT_EQ(wh::get_save_path("a.docx", config), root + "/a.docx");
    // The folder is named in year-month-day form however the date was typed, so 01/15/2025 and
    // 2025-01-15 share one. Day-first 13/04/2025, which format_date_to_mdy accepts, is not read
    // here and goes to today's folder like an empty date.
    const std::vector<std::pair<QString, QString>> cases = {{"2025-01-15", "2025-01-15"},
                                                            {"01/15/2025", "2025-01-15"},
                                                            {"1-5-2025", "2025-01-05"},
                                                            {"2025/01/15", "2025-01-15"},
                                                            {"13/04/2025", today()},
                                                            {"Jan 5", today()},
                                                            {"", today()}};
    for (const auto& [date, folder] : cases) {
        ReportModel m;
        m.set_field("common.report_date", date);
        EXPECT_EQ(wh::get_save_path("a.docx", config, &m), root + "/" + folder + "/a.docx")
            << date.toStdString();
        // Asking for the path with a model also creates the folder, though no document has been
        // written yet.
        EXPECT_TRUE(QDir(root + "/" + folder).exists());
    }
}

// A template made by another producer (python-docx's default document): a letterhead after a
// blank paragraph, and no "List Bullet" style.
TEST_F(WordExportTest, TemplateWithoutBulletStyle) {
    const QString tpl = data_.file("configs/template/Template.docx");
    QDir().mkpath(QFileInfo(tpl).absolutePath());
    QProcess py;
    // With -c, Python puts the first argument after the script in sys.argv[1], so tpl is the path
    // the template is saved to.
    py.start("/usr/bin/python3", {"-c",
                                  "import sys, docx\n"
                                  "d = docx.Document()\n"
                                  "d.add_paragraph('')\n"
                                  "d.add_paragraph('Sunny Day School', style='Title')\n"
                                  "s = d.styles['List Bullet']\n"
                                  "s.element.getparent().remove(s.element)\n"
                                  "d.save(sys.argv[1])\n",
                                  tpl});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();

    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    // Bullets on a child page need the style: the export fails.
    testing::internal::CaptureStdout();
    // Standard output is captured around the export and collected before the checks. gtest allows
    // one capture at a time, so it must be ended before the next begins.
    auto r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Export failed: no style with name 'List Bullet'");

    // Without bullets on the child pages: the common bullet section is skipped with a warning.
    m.set_field("children[2].other_notes", "Brought a new hat");
    testing::internal::CaptureStdout();
    // The common page still holds a list, but there the missing style costs one section and a
    // printed warning, while on a child page it ends the export.
    r = wh::export_report_to_word(m, std::nullopt, &steps, true);
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NE(out.find("警告: 导出字段 common.today_activities 时出错: no style with name 'List "
                       "Bullet'"),
              std::string::npos)
        << out;
    const auto dump = wh::test::read_docx_with_python(*r.file_path);
    const auto texts = wh::test::paragraph_texts(dump);
    // Guards the fixed indices below, which would otherwise read past the end of a shorter
    // document.
    ASSERT_GE(texts.size(), 3u);
    // The template's blank first paragraph is gone and its letterhead now leads. Index 1 is the
    // spacer, so the title moves from 1 to 2.
    EXPECT_EQ(texts[0], "Sunny Day School");
    EXPECT_EQ(dump["paragraphs"][0]["style"], "Title");
    EXPECT_EQ(texts[2], "Daily Report (01/15/2025)");
    // The heading goes with its bullets: a skipped section must not leave a title with nothing
    // under it, and the section before it stays.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Today's Activities"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Classroom Highlights"), 1);
}

TEST_F(WordExportTest, UnreadableTemplateFailsTheExport) {
    // A template that exists but cannot be opened is an error; the export must not quietly go on
    // with its own blank document.
    ASSERT_TRUE(wh::test::write_text_file(data_.file("configs/template/Template.docx"), "garbage"));
    ReportModel m;
    fill_report(m);
    const StepManager steps = default_steps();
    const auto r = wh::export_report_to_word(m, std::nullopt, &steps);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.startsWith("Export failed: cannot open ")) << r.message.toStdString();
}

}  // namespace
