// The real application killed with SIGKILL while a teacher types, again and again: whatever was
// typed more than one save tick (400 ms) before the kill must come back on the next start, at
// once when nothing has been published for the day, or behind "Restore my changes" when a
// report was published. Edits typed during the last tick before the kill may be lost.
//
// The demo teacher signs in by typing; later starts sign in with the saved login. The kill
// lands at a random moment while a second burst of keys is being typed; the random source has
// a fixed seed (WH_CRASH_SEED overrides it), printed so a failing round can be replayed.
// WH_CRASH_ROUNDS runs more rounds than the few CI runs.
//
// A third case breaks this computer's copy between starts: once the record is made unreadable
// while the program is down, once the recovery folder is read-only (a bind mount in this
// test's own mount namespace) while the teacher types; neither may lose what is typed next.
//
// A fourth case ends the program with SIGTERM while Publish Report's photo upload is held by
// the stand-in, and another account publishes before the next start: the work is offered alone
// (this computer's own backup, made before the photos went up, is no other work), "Restore my
// changes" brings back the photos with the text, and the next publish sends them. Its rounds:
// the day's first publish or a republish; the newer report from another account or from the
// same account elsewhere; typing behind the offer and quitting again before deciding; and two
// photos, the second held after the first went up.
//
// A second case kills while "Restore my changes" is offered, after the teacher typed into the
// published report shown behind the offer: neither the offered work nor those edits may be lost
// (both must be on disk in the recovery store), and the next start must bring them back.
#include <sched.h>
#include <sys/mount.h>
#include <QDate>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/http.h"
#include "support/app_blackbox.h"
#include "support/chrome_driver.h"
#include "support/firebase_emulators.h"
#include "support/report_service_control.h"
#include "utils/texts.h"

namespace wh::test {
namespace {

constexpr int DEFAULT_ROUNDS = 5;
constexpr int ROUNDS_BEFORE_PUBLISHING = 2;  // the first rounds find nothing published
constexpr unsigned DEFAULT_SEED = 20261215;
// More than the 400 ms save tick, so the first burst of a round must survive.
constexpr int SETTLE_MS = 1000;
const QString STATUS_OFFER_PREFIX =
    QStringLiteral("Latest published report · your unpublished changes from ");
const QString NOT_PUBLISHED = QStringLiteral("Not published yet");

// Letters only: xdotool types them the same on every keyboard layout.
QString random_word(std::mt19937& rng, int length) {
    static const char* const letters = "abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 25);
    QString word;
    for (int i = 0; i < length; ++i) word += QLatin1Char(letters[pick(rng)]);
    return word;
}

class WorkspaceCrashBlackBoxTest : public AppBlackBoxTest {
  protected:
};

// How many rows of the window's lists (file dialogs left out) name the file `path`.
int media_rows(const UiSnapshot& s, const QString& path) {
    int count = 0;
    for (const UiWidget& w : s.widgets) {
        if (w.text("window") == QLatin1String("QFileDialog")) continue;
        for (const auto& row : w.data.value("rows").toArray())
            if (row.toObject().value("text").toString().contains(QFileInfo(path).fileName()))
                ++count;
    }
    return count;
}

// Adds one file through the editor's "Upload Image/Video" and Qt's own file dialog: the
// absolute path typed into the file name field, then Enter. False with the reason.
bool add_photo(AppInstance& app, const QString& path, QString* error) {
    UiSnapshot s = app.wait_for(report_ready);
    const auto upload =
        s.ok ? s.button(texts::get(texts::LABELS, "editor_upload_media")) : std::nullopt;
    if (!upload || !upload->enabled() || !app.click(*upload)) {
        *error = QStringLiteral("Upload Image/Video could not be clicked:\n") +
                 QString::fromStdString(s.texts());
        return false;
    }
    s = app.wait_for(
        [](const UiSnapshot& snap) {
            const auto name = snap.named(QStringLiteral("fileNameEdit"));
            return name && name->data.value("focus").toBool();
        },
        20000);
    if (!s.ok || !app.xdotool({"type", "--delay", "20", path})) {
        *error = QStringLiteral("no file dialog with a focused file name field");
        return false;
    }
    s = app.wait_for(
        [&](const UiSnapshot& snap) {
            const auto name = snap.named(QStringLiteral("fileNameEdit"));
            return name && name->text() == path;
        },
        15000);
    if (!s.ok) {
        *error = QStringLiteral("the typed path did not reach the file dialog");
        return false;
    }
    // Enter may first close the name completer's popup; press again while the dialog stays.
    for (int attempt = 0; attempt < 3; ++attempt) {
        app.xdotool({"key", "Return"});
        s = app.wait_for(
            [&](const UiSnapshot& snap) {
                return !snap.named(QStringLiteral("fileNameEdit")) && media_rows(snap, path) == 1;
            },
            5000);
        if (s.ok) return true;
    }
    *error = QStringLiteral("the photo did not reach the classroom moments list:\n") +
             QString::fromStdString(app.probe().texts());
    return false;
}

TEST_F(WorkspaceCrashBlackBoxTest, SigkillAtRandomMomentsLosesNoEditOlderThanATick) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    unsigned seed = DEFAULT_SEED;
    if (const QByteArray given = qgetenv("WH_CRASH_SEED"); !given.isEmpty()) seed = given.toUInt();
    std::printf("[crash test] random seed %u (set WH_CRASH_SEED to replay)\n", seed);
    std::mt19937 rng(seed);
    const int rounds = std::max(qEnvironmentVariableIntValue("WH_CRASH_ROUNDS"), DEFAULT_ROUNDS);

    QElapsedTimer total;
    total.start();
    auto app = make_app(display());
    QString error;
    UiSnapshot s = start_signed_in(*app, QStringLiteral("teacher"), &error);
    ASSERT_TRUE(s.ok) << error.toStdString();
    EXPECT_EQ(published_label(s), NOT_PUBLISHED) << "the demo school publishes nothing for today";

    QString kept;  // what the field must hold after the next restart, at least
    bool published = false;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1 (seed %2)").arg(round).arg(seed).toStdString());
        QElapsedTimer round_time;
        round_time.start();
        const auto field = highlights_field(s);
        ASSERT_TRUE(field) << s.texts();
        ASSERT_EQ(field->text(), kept);

        // A first burst that must survive, then a second one cut by the kill.
        const QString settled = QStringLiteral(" r%1%2").arg(round).arg(random_word(rng, 6));
        const QString cut = QStringLiteral(" k%1%2").arg(round).arg(random_word(rng, 24));
        ASSERT_TRUE(app->click(*field));
        ASSERT_TRUE(app->xdotool({"key", "ctrl+End"}));
        ASSERT_TRUE(app->xdotool({"type", "--delay", "30", settled}));
        s = app->wait_for(
            [&](const UiSnapshot& snap) {
                const auto f = highlights_field(snap);
                return f && f->text() == kept + settled;
            },
            15000);
        ASSERT_TRUE(s.ok) << "the typed text did not reach the field:\n" << s.texts();
        QThread::msleep(SETTLE_MS);
        // 24 letters at 30 ms take about 0.8 s: the kill lands before, during or after them.
        const int kill_after_ms = std::uniform_int_distribution<int>(0, 1000)(rng);
        const qint64 pid = app->pid();
        auto typing = app->xdotool_async({"type", "--delay", "30", cut});
        QThread::msleep(static_cast<unsigned long>(kill_after_ms));
        app->kill();
        typing->waitForFinished(10000);
        std::printf("[crash test] round %d: killed pid %lld %d ms into the second burst%s\n", round,
                    static_cast<long long>(pid), kill_after_ms,
                    published ? " (a report is published)" : " (nothing published)");

        // ---- restart: the saved login signs in, the work comes back ----------------------
        ASSERT_TRUE(app->start(&error)) << error.toStdString();
        s = app->wait_for(report_ready);
        ASSERT_TRUE(s.ok) << "the restarted window never loaded the report:\n"
                          << s.texts() << "\nlog:\n"
                          << app->log_text().right(3000).toStdString();
        const QString must_start = kept + settled;
        if (published) {
            s = app->wait_for([](const UiSnapshot& snap) {
                const auto restore = snap.named(QStringLiteral("workspace_restore_btn"));
                return restore && restore->enabled();
            });
            ASSERT_TRUE(s.ok) << "\"Restore my changes\" was not offered:\n" << s.texts();
            EXPECT_EQ(s.named("workspace_restore_btn")->text(),
                      QStringLiteral("Restore my changes"));
            EXPECT_TRUE(workspace_status(s).startsWith(STATUS_OFFER_PREFIX)) << s.texts();
            ASSERT_TRUE(app->click(*s.named("workspace_restore_btn")));
        }
        s = app->wait_for(
            [&](const UiSnapshot& snap) {
                const auto f = highlights_field(snap);
                return f && f->text().startsWith(must_start);
            },
            20000);
        const QString restored = highlights_field(app->probe()).value_or(UiWidget{}).text();
        ASSERT_TRUE(s.ok) << "the edit typed " << SETTLE_MS
                          << " ms before the kill was lost; the field holds \""
                          << restored.toStdString() << "\", expected it to start with \""
                          << must_start.toStdString() << "\"\n"
                          << s.texts();
        EXPECT_FALSE(s.named("workspace_restore_btn"))
            << "the offer stays after the work came back";
        const QString now = highlights_field(s)->text();
        EXPECT_TRUE((kept + settled + cut).startsWith(now))
            << "the field holds text nobody typed: " << now.toStdString();
        std::printf(
            "[crash test] round %d: %lld of %lld letters of the cut burst survived, "
            "%lld ms\n",
            round, static_cast<long long>(now.size() - must_start.size()),
            static_cast<long long>(cut.size()), static_cast<long long>(round_time.elapsed()));
        kept = now;

        // After the first rounds, publish, so that later rounds find a published report.
        if (round == ROUNDS_BEFORE_PUBLISHING) {
            ASSERT_TRUE(publish_from_toolbar(*app, &error)) << error.toStdString();
            s = app->probe();
            std::printf("[crash test] published through the window: \"%s\"\n",
                        qPrintable(published_label(s)));
            published = true;
        }
    }
    std::printf("[crash test] %d rounds in %lld ms\n", rounds,
                static_cast<long long>(total.elapsed()));
    EXPECT_EQ(app->stop(), 0);
}

// Every file of the recovery store (records and anything kept beside them) that holds `text`.
QStringList recovery_files_holding(const QString& data_path, const QString& text) {
    QStringList found;
    QDirIterator it(data_path + QStringLiteral("/data/report-recovery"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            found << it.fileName();
    }
    return found;
}

// "Restore my changes" is on screen and can be clicked (the status line may say something else
// once the teacher edits).
bool offer_shown(const UiSnapshot& snap) {
    const auto restore = snap.named(QStringLiteral("workspace_restore_btn"));
    return restore && restore->enabled();
}

TEST_F(WorkspaceCrashBlackBoxTest, SigkillWhileAnOfferIsShownLosesNeitherTheOfferNorTheEdits) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    std::mt19937 rng(DEFAULT_SEED + 1);
    auto app = make_app(display());
    QString error;
    UiSnapshot s = start_signed_in(*app, QStringLiteral("teacher"), &error);
    ASSERT_TRUE(s.ok) << error.toStdString();
    const QString published_text = QStringLiteral("published") + random_word(rng, 6);
    ASSERT_TRUE(type_highlights(*app, published_text, &error)) << error.toStdString();
    ASSERT_TRUE(publish_from_toolbar(*app, &error)) << error.toStdString();

    // Unpublished work, saved locally, then the program is killed.
    const QString offered = QStringLiteral(" offered") + random_word(rng, 8);
    s = app->wait_for(report_ready);
    ASSERT_TRUE(s.ok) << s.texts();
    ASSERT_TRUE(app->click(*highlights_field(s)));
    ASSERT_TRUE(app->xdotool({"key", "ctrl+End"}));
    ASSERT_TRUE(app->xdotool({"type", "--delay", "30", offered}));
    s = app->wait_for(
        [&](const UiSnapshot& snap) {
            const auto f = highlights_field(snap);
            return f && f->text() == published_text + offered;
        },
        15000);
    ASSERT_TRUE(s.ok) << "the typed text did not reach the field:\n" << s.texts();
    QThread::msleep(SETTLE_MS);
    app->kill();
    ASSERT_FALSE(recovery_files_holding(app->data_path(), offered).isEmpty())
        << "the harness's premise: the unpublished work is in the recovery store";

    // The next start offers it behind the published report; the teacher types into the
    // published report instead of deciding, and the program is killed again.
    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    s = app->wait_for(offer_shown, 30000);
    ASSERT_TRUE(s.ok) << "\"Restore my changes\" was not offered:\n"
                      << s.texts() << "\nlog:\n"
                      << app->log_text().right(3000).toStdString();
    EXPECT_TRUE(workspace_status(s).startsWith(STATUS_OFFER_PREFIX)) << s.texts();
    const auto shown = highlights_field(s);
    ASSERT_TRUE(shown) << s.texts();
    EXPECT_EQ(shown->text(), published_text) << "the published report is shown behind the offer";
    const QString during = QStringLiteral(" during") + random_word(rng, 8);
    ASSERT_TRUE(app->click(*shown));
    ASSERT_TRUE(app->xdotool({"key", "ctrl+End"}));
    ASSERT_TRUE(app->xdotool({"type", "--delay", "30", during}));
    s = app->wait_for(
        [&](const UiSnapshot& snap) {
            const auto f = highlights_field(snap);
            return f && f->text().endsWith(during);
        },
        15000);
    ASSERT_TRUE(s.ok) << "the edit during the offer did not reach the field:\n" << s.texts();
    ASSERT_TRUE(offer_shown(s)) << "the offer went away while typing (the case is not reached):\n"
                                << s.texts();
    QThread::msleep(SETTLE_MS);  // past the save tick: the edit is saved, the offer still shown
    ASSERT_TRUE(offer_shown(app->probe())) << "the offer went away before the kill";
    app->kill();
    std::printf("[crash test] killed while the offer was shown, after edits during it\n");

    // Nothing is lost: both are on disk ...
    const QStringList with_offered = recovery_files_holding(app->data_path(), offered);
    const QStringList with_edits = recovery_files_holding(app->data_path(), during);
    EXPECT_FALSE(with_offered.isEmpty()) << "the offered work was lost on disk";
    EXPECT_FALSE(with_edits.isEmpty()) << "the edits typed during the offer were lost on disk";
    std::printf("[crash test] offered work in [%s], edits in [%s]\n",
                qPrintable(with_offered.join(", ")), qPrintable(with_edits.join(", ")));

    // ... and the next start brings both back: shown at once or behind "Restore my changes".
    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    s = app->wait_for(report_ready);
    ASSERT_TRUE(s.ok) << "the restarted window never loaded the report:\n" << s.texts();
    const auto holds = [](const UiSnapshot& snap, const QString& text) {
        const auto f = highlights_field(snap);
        return f && f->text().contains(text);
    };
    s = app->wait_for(
        [&](const UiSnapshot& snap) {
            return offer_shown(snap) || (holds(snap, offered) && holds(snap, during));
        },
        20000);
    ASSERT_TRUE(s.ok) << "neither an offer nor the work after the restart:\n" << s.texts();
    QStringList seen;  // what the teacher can get back from this start
    if (holds(s, offered)) seen << offered;
    if (holds(s, during)) seen << during;
    if (offer_shown(s)) {
        ASSERT_TRUE(app->click(*s.named(QStringLiteral("workspace_restore_btn"))));
        s = app->wait_for([&](const UiSnapshot& snap) { return !offer_shown(snap); }, 20000);
        ASSERT_TRUE(s.ok) << "\"Restore my changes\" did nothing:\n" << s.texts();
        if (holds(s, offered)) seen << offered;
        if (holds(s, during)) seen << during;
    }
    EXPECT_TRUE(seen.contains(offered)) << "the offered work did not come back:\n" << s.texts();
    EXPECT_TRUE(seen.contains(during)) << "the edits during the offer did not come back:\n"
                                       << s.texts();
    EXPECT_EQ(app->stop(), 0);
}

// Types `text` at the end of the highlights and waits until the field shows it.
bool type_at_end(AppInstance& app, const QString& text, QString* error) {
    UiSnapshot s = app.wait_for(report_ready);
    const auto field = highlights_field(s);
    if (!s.ok || !field) {
        *error = QStringLiteral("the report is not ready:\n") + QString::fromStdString(s.texts());
        return false;
    }
    const QString before = field->text();
    if (!app.click(*field) || !app.xdotool({"key", "ctrl+End"}) ||
        !app.xdotool({"type", "--delay", "30", text})) {
        *error = QStringLiteral("typing failed");
        return false;
    }
    s = app.wait_for(
        [&](const UiSnapshot& snap) {
            const auto f = highlights_field(snap);
            return f && f->text() == before + text;
        },
        15000);
    if (!s.ok) *error = QStringLiteral("the typed text did not reach the field");
    return s.ok;
}

// The recovery records directly in the store's folder (not the offered work beside them).
QStringList record_files(const QString& data_path) {
    QDir folder(data_path + QStringLiteral("/data/report-recovery"));
    QStringList files;
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (!name.contains(QLatin1String(".offered"))) files << folder.filePath(name);
    }
    return files;
}

TEST_F(WorkspaceCrashBlackBoxTest, SigkillAfterTheLocalCopyBrokeLosesNothingTypedSince) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    std::mt19937 rng(DEFAULT_SEED + 2);
    auto app = make_app(display());
    QString error;
    UiSnapshot s = start_signed_in(*app, QStringLiteral("teacher"), &error);
    ASSERT_TRUE(s.ok) << error.toStdString();
    const QString first = QStringLiteral(" first") + random_word(rng, 6);
    ASSERT_TRUE(type_at_end(*app, first, &error)) << error.toStdString();
    QThread::msleep(SETTLE_MS);
    app->kill();

    // ---- an unreadable record: put aside, and saving goes on ---------------------------
    const QStringList records = record_files(app->data_path());
    ASSERT_FALSE(records.isEmpty()) << "the harness's premise: a record was written";
    for (const QString& file : records) {
        QFile broken(file);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("{\"snapshot\": {\"common\": tru");
    }
    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    s = app->wait_for(report_ready);
    ASSERT_TRUE(s.ok) << s.texts();
    EXPECT_TRUE(workspace_status(s).contains(QStringLiteral("could not be read"))) << s.texts();
    const QString kept = highlights_field(s)->text();
    const QString after = QStringLiteral(" after") + random_word(rng, 6);
    ASSERT_TRUE(type_at_end(*app, after, &error)) << error.toStdString();
    QThread::msleep(SETTLE_MS);
    app->kill();
    std::printf("[crash test] killed after typing over an unreadable record\n");
    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    s = app->wait_for(
        [&](const UiSnapshot& snap) {
            const auto f = highlights_field(snap);
            return report_ready(snap) && f && f->text() == kept + after;
        },
        30000);
    ASSERT_TRUE(s.ok) << "what was typed after the record was put aside was lost:\n" << s.texts();
    EXPECT_EQ(app->stop(), 0);

    // ---- a read-only recovery folder: the private draft takes what is typed ------------
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace for a read-only folder here (needs root): "
                     << std::strerror(errno);
    }
    const QByteArray folder =
        QFile::encodeName(app->data_path() + QStringLiteral("/data/report-recovery"));
    ASSERT_EQ(::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(
        ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    const QString read_only = QStringLiteral(" readonly") + random_word(rng, 6);
    ASSERT_TRUE(type_at_end(*app, read_only, &error)) << error.toStdString();
    s = app->wait_for([](const UiSnapshot& snap) {
        return workspace_status(snap).startsWith(QStringLiteral("Automatic save failed"));
    });
    EXPECT_TRUE(s.ok) << "the failed local save was not said:\n" << s.texts();
    // Past the backup delay: the private draft holds what is on screen.
    const QString expected = kept + after + read_only;
    bool backed_up = false;
    for (int i = 0; i < 100 && !backed_up; ++i) {
        const Json drafts = report_records(*devserver_).value("drafts", Json::object());
        for (const auto& [key, entry] : drafts.items()) {
            if (json_text(entry.value("draft", Json::object()), "classroomHighlights") == expected)
                backed_up = true;
        }
        if (!backed_up) QThread::msleep(200);
    }
    EXPECT_TRUE(backed_up) << "the private draft never took the text typed on a read-only folder";
    app->kill();
    ASSERT_EQ(::umount(folder.constData()), 0) << std::strerror(errno);
    std::printf("[crash test] killed while the recovery folder was read-only\n");
    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    s = app->wait_for(
        [&](const UiSnapshot& snap) {
            const auto f = highlights_field(snap);
            return report_ready(snap) && f && f->text() == expected;
        },
        30000);
    ASSERT_TRUE(s.ok) << "what was typed on the read-only folder was lost:\n" << s.texts();
    EXPECT_EQ(app->stop(), 0);
}

// The classroom moments of every recovery record (the offered work beside them left out).
std::vector<Json> recorded_moments(const QString& data_path) {
    std::vector<Json> found;
    for (const QString& path : record_files(data_path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const Json record = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (record.is_object())
            found.push_back(record.value("snapshot", Json::object())
                                .value("common", Json::object())
                                .value("classroom_moments", Json(nullptr)));
    }
    return found;
}

struct PhotoQuitCase {
    const char* name;
    bool published_before;   // the teacher published the day's report before adding the photo
    int hold_ms;             // how long the stand-in holds the upload's start
    const char* publisher;   // the account that publishes while the program is down
    bool edit_during_offer;  // the teacher types into the published report behind the offer and
                             // quits again before deciding
    int photos;              // the last one's upload is held; those before it went up
};

class PhotoQuitTest : public WorkspaceCrashBlackBoxTest,
                      public ::testing::WithParamInterface<PhotoQuitCase> {};

TEST_P(PhotoQuitTest, SigtermDuringAPhotoUploadThenANewerPublishRestoresThePhoto) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    const PhotoQuitCase c = GetParam();
    std::mt19937 rng(DEFAULT_SEED + 3);
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    QStringList photos;
    for (int i = 0; i < c.photos; ++i) {
        photos << draw_test_photo(files.filePath(QStringLiteral("meadow%1.png").arg(i)), 120 + i,
                                  90, {120, 190, 240 - 20 * i});
        ASSERT_FALSE(photos.back().isEmpty());
    }

    auto app = make_app(display());
    QString error;
    UiSnapshot s = start_signed_in(*app, QStringLiteral("teacher"), &error);
    ASSERT_TRUE(s.ok) << error.toStdString();
    if (c.published_before) {
        ASSERT_TRUE(type_at_end(*app, QStringLiteral("morning") + random_word(rng, 4), &error))
            << error.toStdString();
        ASSERT_TRUE(publish_from_toolbar(*app, &error)) << error.toStdString();
    }
    const QString typed = QStringLiteral(" photo") + random_word(rng, 8);
    ASSERT_TRUE(type_at_end(*app, typed, &error)) << error.toStdString();
    for (const QString& photo : photos)
        ASSERT_TRUE(add_photo(*app, photo, &error)) << error.toStdString();
    const QString text = highlights_field(app->probe()).value_or(UiWidget{}).text();
    QThread::msleep(SETTLE_MS);

    // Publish Report; the stand-in holds the photo's upload, and the program is told to quit.
    const QString uploads = QStringLiteral("/portal/api/media/uploads");
    Json holds = Json::array();
    for (int i = 0; i < c.photos; ++i)
        holds.push_back({{"method", "POST"},
                         {"path", uploads.toStdString()},
                         {"delay_ms", i + 1 == c.photos ? c.hold_ms : 0}});
    ASSERT_FALSE(devserver_->control_post(QStringLiteral("/_control/queue"), holds).is_null());
    s = app->wait_for(report_ready);
    ASSERT_TRUE(s.ok) << s.texts();
    ASSERT_TRUE(app->click(*s.named(QStringLiteral("upload_mobile_btn"))));
    const auto uploads_started = [&] {
        return static_cast<int>(devserver_->received(QStringLiteral("POST"), uploads).size());
    };
    for (int waited = 0; uploads_started() < c.photos && waited < 30000; waited += 100)
        QThread::msleep(100);
    ASSERT_EQ(uploads_started(), c.photos) << "the photo's upload never reached the service:\n"
                                           << app->probe().texts();
    EXPECT_EQ(app->stop(), 0);  // SIGTERM
    std::printf("[crash test] SIGTERM while the photo's upload was held; recorded moments %s\n",
                Json(recorded_moments(app->data_path())).dump().c_str());

    // Another account publishes the day's report before the next start.
    const QString class_id = demo_class(QStringLiteral("sunflower")).value("id").toString();
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    const QString director = QStringLiteral("The director published in between");
    ASSERT_TRUE(publish_directly(demo_account(QString::fromLatin1(c.publisher)), class_id, date,
                                 director, &error))
        << error.toStdString();

    ASSERT_TRUE(app->start(&error)) << error.toStdString();
    s = app->wait_for(offer_shown, 30000);
    ASSERT_TRUE(s.ok) << "\"Restore my changes\" was not offered:\n"
                      << s.texts() << "\nlog:\n"
                      << app->log_text().right(3000).toStdString();
    EXPECT_TRUE(workspace_status(s).contains(
        QStringLiteral(" A newer report was published after this draft.")))
        << s.texts();
    EXPECT_EQ(highlights_field(s).value_or(UiWidget{}).text(), director);
    if (c.edit_during_offer) {
        // The record now holds these edits; the photo's work waits beside it.
        ASSERT_TRUE(type_at_end(*app, QStringLiteral(" during") + random_word(rng, 6), &error))
            << error.toStdString();
        QThread::msleep(SETTLE_MS);
        ASSERT_TRUE(offer_shown(app->probe())) << "the offer went away while typing";
        EXPECT_EQ(app->stop(), 0);
        ASSERT_TRUE(app->start(&error)) << error.toStdString();
        s = app->wait_for(offer_shown, 30000);
        ASSERT_TRUE(s.ok) << "\"Restore my changes\" was not offered again:\n" << s.texts();
    }
    ASSERT_TRUE(app->click(*s.named(QStringLiteral("workspace_restore_btn"))));
    s = app->wait_for(
        [&](const UiSnapshot& snap) {
            const auto f = highlights_field(snap);
            return !offer_shown(snap) && report_ready(snap) && f && f->text() == text;
        },
        20000);
    ASSERT_TRUE(s.ok) << "\"Restore my changes\" did not bring the text back:\n" << s.texts();
    QThread::msleep(SETTLE_MS);  // past the save tick
    s = app->probe();
    EXPECT_EQ(media_rows(s, QStringLiteral(".png")), c.photos)
        << "the restored report does not list the photo:\n"
        << s.texts();
    const std::vector<Json> moments = recorded_moments(app->data_path());
    ASSERT_EQ(moments.size(), 1u);
    ASSERT_TRUE(moments[0].is_array() && moments[0].size() == std::size_t(c.photos))
        << "the record's classroom moments after Restore: " << moments[0].dump();
    for (const Json& entry : moments[0])
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(entry.get<std::string>())))
            << moments[0].dump();

    // Publishing replaces the director's report (asked first), with the photo.
    ASSERT_TRUE(app->click(*s.named(QStringLiteral("upload_mobile_btn"))));
    const QString success = texts::get(texts::BODY, "mobile_upload_success");
    s = app->wait_for([&](const UiSnapshot& snap) {
        return shows_text(snap, success) || (snap.active_modal == QLatin1String("QMessageBox") &&
                                             snap.button(QStringLiteral("&Yes")));
    });
    ASSERT_TRUE(s.ok) << "neither a question nor a success:\n" << app->probe().texts();
    if (!shows_text(s, success)) {
        ASSERT_TRUE(app->click(*s.button(QStringLiteral("&Yes"))));
        s = app->wait_for([&](const UiSnapshot& snap) { return shows_text(snap, success); });
        ASSERT_TRUE(s.ok) << "publishing did not succeed:\n"
                          << app->probe().texts() << "\nlog:\n"
                          << app->log_text().right(3000).toStdString();
    }
    ASSERT_TRUE(app->xdotool({"key", "Return"}));
    const Json published = report_records(*devserver_).value("published", Json::object());
    bool found = false;
    for (const auto& [key, record] : published.items()) {
        if (json_text(record, "classroomHighlights") != text) continue;
        found = true;
        EXPECT_EQ(record.value("classroomMomentsMediaIds", Json::array()).size(),
                  std::size_t(c.photos))
            << "published without the photo: " << record.dump();
    }
    EXPECT_TRUE(found) << "the restored text was not published: " << published.dump();
    EXPECT_EQ(app->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PhotoQuitTest,
    ::testing::Values(PhotoQuitCase{"FirstPublish", false, 8000, "admin", false, 1},
                      PhotoQuitCase{"Republish", true, 8000, "admin", false, 1},
                      PhotoQuitCase{"SameAccountElsewhere", true, 8000, "teacher", false, 1},
                      PhotoQuitCase{"EditedBehindTheOffer", true, 8000, "admin", true, 1},
                      PhotoQuitCase{"SecondPhotoHeld", true, 8000, "admin", false, 2}),
    [](const ::testing::TestParamInfo<PhotoQuitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wh::test
