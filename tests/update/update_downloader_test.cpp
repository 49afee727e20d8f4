// Local file name, download folder, digest check, launch and clean-up of the installer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "support/temp_data_dir.h"
#include "update/update_downloader.h"

namespace {

// Points the system's temporary folder (TMPDIR) at a private folder for one test.
class ScopedTempRoot {
  public:
    // Members are built in declaration order, so dir_ is created while TMPDIR still has its old
    // value, and only then is that value saved and replaced.
    ScopedTempRoot() : previous_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toUtf8()); }
    ~ScopedTempRoot() { qputenv("TMPDIR", previous_); }
    QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// Overrides the platform that the update code sees until the end of the scope. The destructor
// clears the override instead of putting an earlier one back, so two instances must not be nested.
class ScopedPlatform {
  public:
    explicit ScopedPlatform(wh::Platform p) { wh::set_update_platform_for_tests(p); }
    ~ScopedPlatform() { wh::set_update_platform_for_tests(std::nullopt); }
};

// A stand-in for xdg-open that writes each argument it got on its own line.
QString make_recording_opener(const QString& dir, const QString& record,
                              const QString& name = QStringLiteral("opener.sh")) {
    const QString script = dir + '/' + name;
    // The loop appends one line per argument, so the number of lines shows how the launcher split
    // its command. The record path sits in single quotes: it may hold spaces, but not a single
    // quote.
    wh::test::write_text_file(script,
                              QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' "
                                             "\"$a\" >> '%1'; done\n")
                                  .arg(record)
                                  .toUtf8());
    // The script is started as a program, which needs the execute bit, and sh needs the read bit
    // to load its text.
    QFile::setPermissions(script,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

// The opener may still be running when the launch returns, so this polls every 20 ms for up to 10
// s. A trailing newline marks the record as written. After the deadline the current content is
// returned, so the caller's comparison shows what did arrive.
QByteArray wait_for_file(const QString& path) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        const QByteArray content = wh::test::read_text_file(path);
        if (content.endsWith('\n')) return content;
        QThread::msleep(20);
    }
    return wh::test::read_text_file(path);
}

}  // namespace

TEST(LocalName, FromTheAddressOrTheDefault) {
    struct Case {
        const char* url;
        wh::Platform platform;
        const char* expected;
    };
    using P = wh::Platform;
    // The last part of the address path is the candidate, without query or fragment:
    // "download?id=7.exe" yields "download", and the default name with the platform's ending
    // (.exe, .dmg or .bin) is expected instead. Percent escapes stay as written, so "%2F" never
    // turns into a separator.
    const Case cases[] = {
        {"https://r.example/dl/Wrenhollow-2.0.0.dmg", P::MacOS, "Wrenhollow-2.0.0.dmg"},
        {"https://r.example/dl/Setup%201.exe?x=1#frag", P::Windows, "Setup%201.exe"},
        {"https://r.example/download?id=7", P::Windows, "Wrenhollow-Setup-2.0.0.exe"},
        {"https://r.example/download?id=7", P::MacOS, "Wrenhollow-Setup-2.0.0.dmg"},
        {"https://r.example/download?id=7.exe", P::Linux, "Wrenhollow-Setup-2.0.0.bin"},
        {"https://r.example/dl/", P::Linux, "Wrenhollow-Setup-2.0.0.bin"},
        {"https://r.example", P::Linux, "Wrenhollow-Setup-2.0.0.bin"},
        // names that would leave the download folder are not used
        {"https://r.example/dl/..", P::Linux, "Wrenhollow-Setup-2.0.0.bin"},
        {"https://r.example/dl/.", P::Linux, "Wrenhollow-Setup-2.0.0.bin"},
        {"https://r.example/dl/..\\..\\evil.exe", P::Windows, "Wrenhollow-Setup-2.0.0.exe"},
        {"https://r.example/dl/C:evil.exe", P::Windows, "Wrenhollow-Setup-2.0.0.exe"},
        {"https://r.example/dl/NUL.exe", P::Windows, "Wrenhollow-Setup-2.0.0.exe"},
        {"https://r.example/dl/...", P::Windows, "Wrenhollow-Setup-2.0.0.exe"},
        {"https://r.example/dl/a%2F..%2Fb.exe", P::Linux, "a%2F..%2Fb.exe"},  // not decoded
    };
    for (const auto& c : cases) {
        // Lives for one iteration, so the override is cleared before the next case sets its own.
        ScopedPlatform platform(c.platform);
        EXPECT_EQ(wh::suggested_local_name(c.url, "2.0.0"), c.expected) << c.url;
    }
    ScopedPlatform platform(P::Linux);
    // The version becomes part of the default file name. Each slash turns into an underscore while
    // dots stay, so "../../x" becomes ".._.._x" and no longer holds a path step.
    EXPECT_EQ(wh::suggested_local_name("https://r/download", "../../x"),
              "Wrenhollow-Setup-.._.._x.bin");
}

TEST(DownloadFolder, PrivateFolderInTheTemporaryFolder) {
    ScopedTempRoot root;
    const QString dir = wh::ensure_download_dir();
    EXPECT_EQ(dir, root.path() + "/Wrenhollow-updates");
    EXPECT_TRUE(QFileInfo(dir).isDir());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(QFile::encodeName(dir).constData(), 0777);  // an existing folder is made private
    EXPECT_EQ(wh::ensure_download_dir(), dir);
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DownloadFolder, RefusesALinkOrAFile) {
    {
        ScopedTempRoot root;
        QDir().mkpath(root.path() + "/elsewhere");
        // The link leads to a real folder, so a check that follows links would see a directory and
        // accept it. The refusal depends on looking at the link itself.
        ASSERT_TRUE(QFile::link(root.path() + "/elsewhere", root.path() + "/Wrenhollow-updates"));
        EXPECT_THROW(wh::ensure_download_dir(), wh::DownloadFileError);
    }
    {
        // A new root is needed because the folder name is already taken by the link in the first
        // one.
        ScopedTempRoot root;
        wh::test::write_text_file(root.path() + "/Wrenhollow-updates", "x");
        EXPECT_THROW(wh::ensure_download_dir(), wh::DownloadFileError);
    }
}

TEST(DigestCheck, NormalisesTheExpectedDigest) {
    QTemporaryDir dir;
    const QString path = dir.filePath("installer.bin");
    // 16 bytes plus 3 MiB, so a digest taken over only a first block of the file would not match.
    const QByteArray content = QByteArray("installer bytes ") + QByteArray(3 * 1048576, 'z');
    ASSERT_TRUE(wh::test::write_text_file(path, content));
    const QString hex =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());

    QString spaced = "0x";
    // Eight groups of eight upper-case digits, each followed by a space and a tab, after "0x".
    // Only the 64 digits may count towards the length, so prefix and white space have to go before
    // the form is checked.
    for (int i = 0; i < hex.size(); i += 8) spaced += hex.mid(i, 8).toUpper() + " \t";
    EXPECT_TRUE(wh::verify_installer_sha256(path, spaced).ok);
    EXPECT_TRUE(wh::verify_installer_sha256(path, hex).ok);

    const QString bad_form = "manifest sha256 must be exactly 64 hex characters";
    // Empty, one digit short, one digit too many, and the right length with a character that is
    // not hex.
    for (const QString& expected : {QString(), hex.left(63), hex + "0", hex.left(63) + "g"}) {
        const auto r = wh::verify_installer_sha256(path, expected);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, bad_form) << expected.toStdString();
    }
    QString other = hex;
    // Swapping the first digit keeps the form valid but guarantees a different digest, so this
    // reaches the comparison with the file.
    other[0] = other[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    auto r = wh::verify_installer_sha256(path, other);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "file checksum does not match manifest");

    r = wh::verify_installer_sha256(dir.filePath("missing.bin"), hex);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith("cannot read")) << r.message.toStdString();
}

TEST(Launch, HandsThePathToTheOpenerAsOneArgument) {
    QTemporaryDir dir;
    const QString record = dir.filePath("record.txt");
    // The real launcher path: a recording xdg-open first on PATH.
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    // The name has to be exactly xdg-open, since the launcher finds it through PATH.
    make_recording_opener(bin, record, QStringLiteral("xdg-open"));
    const QByteArray previous_path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + previous_path);

    // A name a shell would split or expand.
    const QString folder = dir.filePath("dl folder");
    QDir().mkpath(folder);
    const QString installer = folder + "/Setup $(touch pwned) ; x.bin";
    ASSERT_TRUE(wh::test::write_text_file(installer, "x"));

    const QString previous = QDir::currentPath();
    // The launcher gets a bare file name, which only resolves while the current folder is the
    // installer's.
    QDir::setCurrent(folder);
    const auto r = wh::launch_installer("Setup $(touch pwned) ; x.bin");  // made absolute
    // Restored before the assertion, which would leave the test at once on failure and keep the
    // changed folder for later tests.
    QDir::setCurrent(previous);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // Exactly one line with the full path: splitting at the spaces would give several lines, and
    // an unresolved name would lack the folder.
    EXPECT_EQ(wait_for_file(record), (installer + "\n").toUtf8());
    EXPECT_FALSE(QFile::exists(folder + "/pwned"));
    qputenv("PATH", previous_path);

    const auto missing = wh::launch_installer(dir.filePath("gone.bin"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "installer file missing");

    // The installer exists this time, so the failure can only come from starting the opener.
    wh::set_installer_opener_for_tests(dir.filePath("no-such-opener"));
    const auto failed = wh::launch_installer(installer);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.message.isEmpty());
    // The override outlives the test unless it is cleared.
    wh::set_installer_opener_for_tests(std::nullopt);
}

TEST(Residue, RemovesFilesAndFolders) {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.bin");
    wh::test::write_text_file(file, "x");
    wh::remove_residual(file);
    EXPECT_FALSE(QFile::exists(file));

    const QString tree = dir.filePath("tree");
    wh::test::write_text_file(tree + "/sub/b.bin", "x");
    wh::remove_residual(tree);
    EXPECT_FALSE(QFileInfo::exists(tree));

    wh::remove_residual(dir.filePath("never-there"));  // no error
    // An empty path is a case of its own, because QDir reads it as the current folder.
    wh::remove_residual(QString());
}
