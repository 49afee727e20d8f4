// Children's data stays with the account that wrote it: the real application, started with no
// umask at all on a fresh data folder, signs the demo teacher in, types and publishes the day's
// report (the published report lands in app.log, the recovery store, the version files and the
// saved login). Afterwards nothing in the data folder may be open to group or others, except
// the exported documents under reports/, which the teacher shares on purpose.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "support/app_blackbox.h"
#include "support/firebase_emulators.h"

namespace wh::test {
namespace {

mode_t mode_of(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

class DataPrivacyBlackBoxTest : public AppBlackBoxTest {};

TEST_F(DataPrivacyBlackBoxTest, AfterSignInAndPublishNothingIsOpenToOtherAccounts) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    auto app = make_app(display());
    ASSERT_TRUE(app->ready());

    const mode_t previous = ::umask(0);  // the program must not rely on the umask
    QString error;
    const UiSnapshot s = start_signed_in(*app, QStringLiteral("teacher"), &error);
    ::umask(previous);
    ASSERT_TRUE(s.ok) << error.toStdString();
    const QString highlights = QStringLiteral("We planted sunflowers in the garden");
    ASSERT_TRUE(type_highlights(*app, highlights, &error)) << error.toStdString();
    ASSERT_TRUE(publish_from_toolbar(*app, &error)) << error.toStdString();
    EXPECT_EQ(app->stop(), 0);

    const QString root = app->data_path();
    // What the program wrote is there: the log and the recovery store.
    EXPECT_TRUE(QFile::exists(root + "/app.log"));
    EXPECT_TRUE(QDir(root + "/data/report-recovery").exists());
    EXPECT_FALSE(QDir(root + "/report-recovery").exists());

    QStringList open;
    if (mode_of(root) & 0077) open << QStringLiteral(". (%1)").arg(mode_of(root), 0, 8);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    int checked = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The harness's own capture of the console, and the shared documents.
        if (relative.startsWith(QLatin1String("console-"))) continue;
        if (relative.startsWith(QLatin1String("reports/"))) continue;
        ++checked;
        if (mode_of(path) & 0077)
            open << QStringLiteral("%1 (%2)").arg(relative).arg(mode_of(path), 0, 8);
    }
    EXPECT_GT(checked, 8);
    EXPECT_TRUE(open.isEmpty()) << "open to group or others: " << open.join(", ").toStdString();
}

}  // namespace
}  // namespace wh::test
