/*
 * Checks which folder the log file lands in, how a logged line looks there, and that text from an
 * earlier run is kept. Each test prepares its folders first, then attaches the log with
 * setup_file_logging, and flushes before reading so that the lines are on disk. The attached log
 * file and the environment variables belong to the whole process, so each test detaches the log
 * before its temporary folders go.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/app_init.h"
#include "support/temp_data_dir.h"
#include "utils/logging_config.h"

namespace {

// Points HOME at a private folder for one test.
class TempHome {
  public:
    TempHome() : previous_(qgetenv("HOME")) { qputenv("HOME", dir_.path().toUtf8()); }
    // Runs before the members are destroyed, so HOME no longer names the folder when QTemporaryDir
    // deletes it.
    ~TempHome() { qputenv("HOME", previous_); }
    QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

}  // namespace

TEST(FileLogging, WritesFormattedLinesIntoTheDataFolder) {
    wh::test::TempDataDir data;
    wh::setup_file_logging();
    qInfo().noquote() << "a line for the file";
    wh::flush_log_handlers();
    const QString expected = data.file("app.log");
    EXPECT_EQ(wh::attached_log_file_path(), expected);
    const QString text = QString::fromUtf8(wh::test::read_text_file(expected));
    wh::detach_log_file();
    // MultilineOption lets ^ and $ match at line breaks, so the record is found although the "Log
    // file:" line shares the text.
    const QRegularExpression line(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - root - INFO - a line for the file$)",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(text.contains(" - root - INFO - Log file: " + expected));
}

TEST(FileLogging, UnusableDataFolderFallsBackToHome) {
    TempHome home;
    QTemporaryDir scratch;
    // A data folder below a regular file can never be created, even by root.
    wh::test::write_text_file(scratch.path() + "/not_a_folder", "x");
    const QByteArray previous = qgetenv("WRENHOLLOW_DATA_DIR");
    qputenv("WRENHOLLOW_DATA_DIR", (scratch.path() + "/not_a_folder/data").toUtf8());
    EXPECT_EQ(wh::choose_log_folder(), home.path());
    wh::setup_file_logging();
    qInfo().noquote() << "still logging";
    wh::flush_log_handlers();
    EXPECT_EQ(wh::attached_log_file_path(), home.path() + "/app.log");
    EXPECT_TRUE(wh::test::read_text_file(home.path() + "/app.log").contains("still logging"));
    wh::detach_log_file();
    qputenv("WRENHOLLOW_DATA_DIR", previous);
}

TEST(FileLogging, AppendsAcrossRuns) {
    wh::test::TempDataDir data;
    wh::test::write_text_file(data.file("app.log"), "earlier run\n");
    wh::setup_file_logging();
    wh::flush_log_handlers();
    wh::detach_log_file();
    const QByteArray text = wh::test::read_text_file(data.file("app.log"));
    // Fails if attaching truncated the file: the seeded line must still be its first bytes.
    EXPECT_TRUE(text.startsWith("earlier run\n"));
    EXPECT_TRUE(text.contains("Log file:"));
}
