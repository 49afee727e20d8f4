// The update flow end to end, offscreen: a loopback HTTPS release server (test CA trusted
// through WRENHOLLOW_CA_BUNDLE), answers through the message-box facade, a private temporary
// folder, and a stand-in opener that records the installer path instead of running it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QWidget>
#include <mutex>

#include "gui/app_update_runner.h"
#include "gui/message_box.h"
#include "support/loopback_http_server.h"
#include "support/temp_data_dir.h"
#include "support/tls_test_ca.h"
#include "utils/resource_path.h"
#include "utils/texts.h"
#include "utils/version_info.h"

namespace mb = wh::message_box;
using wh::Json;

namespace {

// The bytes come from a fixed-seed xorshift generator, so each run builds the same body and the
// digest computed once in SetUpTestSuite stays valid. Because the data does not repeat in an
// obvious pattern, a lost or swapped chunk changes the SHA-256.
std::string make_body(std::size_t size) {
    std::string body(size, '\0');
    // The state must start non-zero: xor and shifts would keep a zero state at zero, and the body
    // would be constant.
    std::uint32_t x = 88172645u;
    for (auto& c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return body;
}

// Runs the event loop of the calling thread until the predicate holds, so timers and results
// queued by worker threads are delivered meanwhile. The predicate is tested before the clock: a
// condition that already holds succeeds without processing an event. On timeout the result is
// false, and the caller decides whether that is a failure.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Plain numbers copied at the moment of the observer call, since the dialog itself keeps changing
// and is gone when the test compares them.
struct DialogState {
    int minimum;
    int maximum;
    int value;
};

// The CA, server and installer body are created once for the suite and shared through static
// members, while the folders, window, quit counter and dialog records belong to one test. A test
// publishes a manifest with serve_manifest, queues its message-box answers, runs the check and
// then inspects the boxes, the download folder and the opener's record.
class AppUpdateRunner : public ::testing::Test {
  protected:
    // The order matters: the server is built from the CA's certificate and key, and the body,
    // digest and routes are in place before start(), so the download handlers can read the body
    // without a lock.
    static void SetUpTestSuite() {
        ca_ = new wh::test::TlsTestCa("Update Flow CA");
        ASSERT_TRUE(ca_->ok()) << ca_->error().toStdString();
        body_ = make_body(600000);
        digest_ = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(body_), QCryptographicHash::Sha256)
                .toHex());
        server_ = new wh::test::LoopbackHttpServer(ca_->server_cert(), ca_->server_key());
        auto& s = server_->server();
        s.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
            // The handler runs on a server thread while the test may be publishing another
            // manifest; the lock makes status and text come from the same serve_manifest call.
            std::lock_guard<std::mutex> lock(mutex_);
            res.status = manifest_status_;
            res.set_content(manifest_, "application/json");
        });
        // set_content knows the size and sends a Content-Length, so this route drives the
        // percentage display. The address also ends in a usable file name.
        s.Get("/dl/Wrenhollow-2.0.0.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        // A chunked answer carries no Content-Length, so the client cannot know the total in
        // advance. For 600000 bytes the provider is called at offsets 0, 100000 and so on up to
        // 500000, and a call at offset 600000 ends the stream.
        s.Get("/download", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body_.size()) {
                        sink.done();
                        return true;
                    }
                    // The minimum keeps the last piece inside the body when the size is not a
                    // multiple of 100000.
                    sink.write(body_.data() + offset,
                               std::min<std::size_t>(100000, body_.size() - offset));
                    return true;
                });
        });
        ASSERT_TRUE(server_->start());
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server goes before the CA that supplied its certificate
        // and key.
        delete server_;
        server_ = nullptr;
        delete ca_;
        ca_ = nullptr;
    }

    void SetUp() override {
        // The installed version comes from the data folder's config_update.json: one that
        // differs from the shipped file and from the built-in fallback.
        ASSERT_TRUE(wh::test::write_text_file(data_.file("configs/config_update.json"),
                                              R"({"app_version": "1.9.4"})"));
        // Must follow the writing of config_update.json, otherwise a version cached by an earlier
        // test could be compared instead of 1.9.4.
        wh::reset_app_version_cache_for_tests();
        qputenv("WRENHOLLOW_CA_BUNDLE", ca_->ca_cert().toUtf8());
        qputenv("WRENHOLLOW_UPDATE_MANIFEST_URL", server_->url("/latest.json").c_str());
        // An application id set in the surrounding environment must not influence the test.
        qunsetenv("WRENHOLLOW_UPDATE_APP_ID");
        // Kept for TearDown, because the variable belongs to the whole process. Qt takes the
        // temporary folder from TMPDIR on Unix, which is what sends the downloads to where
        // download_dir() looks.
        previous_tmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
        mb::set_test_mode(true);
        mb::reset();
        record_ = tools_.filePath("opened.txt");
        const QString opener = tools_.filePath("opener.sh");
        // The script appends each argument as a line of its own. One launch with the installer
        // path therefore leaves exactly that path and a newline; a second launch or an extra
        // argument would show up as another line.
        wh::test::write_text_file(
            opener,
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record_).toUtf8());
        // A newly written file is not executable, and the opener has to be started as a program.
        QFile::setPermissions(
            opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        wh::set_installer_opener_for_tests(opener);
        // Counting replaces the real quit, which would end the event loop of the test program.
        wh::set_application_quit_hook_for_tests([this] { ++quits_; });
        // Called while the dialog is on screen. The fixed properties are checked on each call, and
        // the range and value are stored for the tests to compare as a sequence.
        wh::set_progress_dialog_observer_for_tests([this](const QProgressDialog& d) {
            dialog_states_.push_back({d.minimum(), d.maximum(), d.value()});
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.windowModality(), Qt::WindowModal);
            EXPECT_EQ(d.windowTitle(), "Downloading Update");
            EXPECT_EQ(d.labelText(), "Downloading installer…");
        });
        window_.show();
    }
    void TearDown() override {
        // A quit still scheduled must never reach the test program's application.
        wh::set_application_quit_hook_for_tests([] {});
        // The observer captured this fixture, so it is removed before the object is destroyed.
        wh::set_progress_dialog_observer_for_tests({});
        wh::set_installer_opener_for_tests(std::nullopt);
        mb::set_test_mode(false);
        mb::reset();
        qputenv("TMPDIR", previous_tmp_);
        qunsetenv("WRENHOLLOW_UPDATE_MANIFEST_URL");
        qunsetenv("WRENHOLLOW_CA_BUNDLE");
        // Drops the 1.9.4 read from this test's data folder so that later tests do not inherit it.
        wh::reset_app_version_cache_for_tests();
    }

    // Replaces the answer of /latest.json. The values are static and outlive the test, so a test
    // that fetches has to publish its own manifest first.
    static void serve_manifest(const Json& manifest, int status = 200) {
        std::lock_guard<std::mutex> lock(mutex_);
        manifest_ = manifest.dump();
        manifest_status_ = status;
    }
    // A manifest that passes as it stands: 2.0.0 is newer than the seeded 1.9.4 and the digest
    // matches the served body. The path selects the download route; tests then overwrite single
    // fields to break one condition at a time.
    static Json release_manifest(const char* path) {
        Json m = Json::object();
        m["version"] = "2.0.0";
        m["release_date"] = "2026-12-01";
        m["notes"] = "  Faster start.  ";
        m["linux_url"] = server_->url(path);
        m["linux_sha256"] = digest_.toStdString();
        return m;
    }
    QString download_dir() const { return tmp_.path() + "/Wrenhollow-updates"; }
    // A folder that does not exist lists as empty, so "nothing was downloaded" holds whether or
    // not the folder was created.
    QStringList downloaded_files() const { return QDir(download_dir()).entryList(QDir::Files); }
    // Empty until the opener has run, which lets a test both wait for a launch and prove that
    // there was none.
    QByteArray opened() const { return wh::test::read_text_file(record_); }

    wh::test::TempDataDir data_;
    // A new folder for each test, so no installer is left over from the previous one.
    QTemporaryDir tmp_;
    QTemporaryDir tools_;
    QByteArray previous_tmp_;
    QString record_;
    QWidget window_;
    int quits_ = 0;
    std::vector<DialogState> dialog_states_;

    static inline wh::test::TlsTestCa* ca_ = nullptr;
    static inline wh::test::LoopbackHttpServer* server_ = nullptr;
    static inline std::string body_;
    static inline QString digest_;
    // Guards manifest_ and manifest_status_, the two values that change while the server is
    // running.
    static inline std::mutex mutex_;
    static inline std::string manifest_;
    static inline int manifest_status_ = 200;
};

}  // namespace

// Halves go to the even neighbour: 1/200 is 0.5 and gives 0, 3/200 is 1.5 and gives 2, 5/200 is
// 2.5 and gives 2, 7/200 is 3.5 and gives 4. Results are capped at 99, also for a finished
// download (600000/600000) and for more bytes than announced (700/600). A total of zero or below
// gives 0 instead of a division.
TEST(DownloadPercentage, RoundsHalvesToEvenAndStaysBelowHundred) {
    struct Case {
        qint64 read, total;
        int expected;
    };
    const Case cases[] = {{0, 100, 0},          {1, 200, 0},    {3, 200, 2},
                          {5, 200, 2},          {7, 200, 4},    {262144, 600000, 44},
                          {524288, 600000, 87}, {199, 200, 99}, {600000, 600000, 99},
                          {700, 600, 99},       {5, 0, 0},      {5, -1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(wh::download_percentage(c.read, c.total), c.expected) << c.read << "/" << c.total;
    }
}

// Without an address the startup check returns true, meaning that the application may go on, and
// says nothing. The manual check explains the situation and returns no worker, because there is
// nothing to fetch.
TEST_F(AppUpdateRunner, NoUpdateSource) {
    qunsetenv("WRENHOLLOW_UPDATE_MANIFEST_URL");  // the packaged settings hold no address
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
    EXPECT_TRUE(mb::take_shown().empty());

    EXPECT_EQ(wh::check_for_updates_manual(&window_), nullptr);
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Information);
    EXPECT_EQ(shown[0].title, "Info");
    EXPECT_EQ(shown[0].text,
              "Automatic updates are not configured.\n\nSet \"manifest_url\" in "
              "configs/config_update.json to the HTTPS URL of latest.json,\nor set the "
              "environment variable WRENHOLLOW_UPDATE_MANIFEST_URL.");
}

TEST_F(AppUpdateRunner, CurrentBuildIsSilentAtStartAndReportedOnRequest) {
    Json m = release_manifest("/download");
    // Equal to the installed version seeded by SetUp, so there is no update to offer.
    m["version"] = "1.9.4";
    serve_manifest(m);
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
    EXPECT_TRUE(mb::take_shown().empty());

    std::vector<std::pair<QString, QObject*>> hook_calls;
    // The QPointer turns null when the worker is deleted, which the last line of the test waits
    // for.
    QPointer<wh::ManifestFetchThread> worker = wh::check_for_updates_manual(
        &window_, {[&](QObject* w) { hook_calls.emplace_back("keep", w); },
                   [&](QObject* w) { hook_calls.emplace_back("clear", w); }});
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->parent(), &window_);
    // Kept separately for comparing addresses: the QPointer may be null by then, and the raw
    // pointer is not dereferenced.
    QObject* const raw = worker.data();
    // shown() looks without clearing, so the box is still there for take_shown().
    ASSERT_TRUE(wait_until([&] { return !mb::shown().empty(); }, 20000));
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "You're Up to Date");
    EXPECT_EQ(shown[0].text, "You already have the latest version.\nCurrent version: 1.9.4");
    // No events run between the wait and this check, so both hooks must have been called by the
    // time the box is seen.
    ASSERT_EQ(hook_calls.size(), 2u);
    EXPECT_EQ(hook_calls[0], std::make_pair(QString("keep"), raw));
    EXPECT_EQ(hook_calls[1], std::make_pair(QString("clear"), raw));
    EXPECT_TRUE(wait_until([&] { return worker.isNull(); }, 5000));  // released afterwards
}

TEST_F(AppUpdateRunner, FetchFailureIsSilentAtStartAndReportedOnRequest) {
    // The status alone decides: the body is valid JSON, yet the message reports HTTP 404.
    serve_manifest(Json::object(), 404);
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
    EXPECT_TRUE(mb::take_shown().empty());

    ASSERT_TRUE(wh::check_for_updates_manual(&window_));
    ASSERT_TRUE(wait_until([&] { return !mb::shown().empty(); }, 20000));
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Warning);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Unable to check for updates.\n\nHTTP 404");

    // Called directly with neither a release nor an error text; the message then ends in "unknown"
    // instead of a blank.
    EXPECT_TRUE(
        wh::handle_manifest_result(&window_, std::nullopt, QString(), wh::UpdateCheckMode::Manual));
    EXPECT_EQ(mb::take_shown().at(0).text, "Unable to check for updates.\n\nunknown");
}

// Without a manifest address the manual check says so: a developer's build names the setting
// to change, an installed build says it plainly (the teacher cannot change the school's
// settings; the administrator finds them in the manual page).
TEST_F(AppUpdateRunner, ManualCheckWithoutAManifestAddress) {
    qunsetenv("WRENHOLLOW_UPDATE_MANIFEST_URL");
    wh::check_for_updates_manual(&window_);
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, wh::texts::get(wh::texts::BODY, "update_not_configured"));

    // Starts from the current environment and changes what makes it an installed build. Both
    // folders point into the temporary directory, so settings of the real machine are not picked
    // up.
    wh::PathEnvironment env = wh::current_path_environment();
    env.packaged = true;
    env.platform = wh::Platform::Linux;
    env.executable_dir = tmp_.path();
    env.system_config_dir = tmp_.path() + "/etc";
    wh::set_path_environment_for_tests(env);
    wh::check_for_updates_manual(&window_);
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
    // override would stay for later tests.
    wh::set_path_environment_for_tests(std::nullopt);
    shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Info");
    EXPECT_EQ(shown[0].text,
              "Automatic updates are not set up on this computer. Please ask your "
              "school's IT support if you need them.");
}

// Calls the prompt without a server. The result is true when the download button was chosen; the
// last argument says that the build is below the minimum.
TEST_F(AppUpdateRunner, PromptTexts) {
    const QString current = "1.9.4";  // seeded by the fixture
    wh::LatestRelease release;
    release.version = "2.0.0";
    release.download_url = "https://r/x.bin";

    // Newer, not forced: both buttons; Later declines.
    mb::queue_answer(1);
    // Answers are button positions: 1 is Later here, and 0 is Download and Install.
    EXPECT_FALSE(wh::prompt_download(&window_, release, false, false));
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, mb::Icon::Information);
    EXPECT_EQ(shown[0].title, "Update Available");
    EXPECT_EQ(shown[0].text, "A newer version of Wrenhollow is available.\nInstalled: " + current +
                                 "   Latest: 2.0.0");
    // The release has neither date nor notes yet, so this pins the placeholders for both.
    EXPECT_EQ(shown[0].informative, "Release date: ?\n\nNotes:\n(no release notes)");
    EXPECT_EQ(shown[0].buttons, QStringList({"Download and Install", "Later"}));

    // Closing the box is not a Download either.
    EXPECT_FALSE(wh::prompt_download(&window_, release, false, false));
    // Discards the recorded box so that at(0) below refers to the next prompt.
    mb::take_shown();

    // Forced by the caller or by the release: no Later button.
    release.force_update = true;
    release.release_date = "2026-12-01";
    release.notes = "\n  Fixes.\n";
    mb::queue_answer(0);
    EXPECT_TRUE(wh::prompt_download(&window_, release, false, false));
    shown = mb::take_shown();
    EXPECT_EQ(shown.at(0).buttons, QStringList({"Download and Install"}));
    // The notes were set with line breaks and blanks around them; the prompt trims them to
    // "Fixes.".
    EXPECT_EQ(shown.at(0).informative, "Release date: 2026-12-01\n\nNotes:\nFixes.");

    // Below the minimum.
    release.force_update = false;
    release.min_supported_version = " 9.1 ";
    // force_update is off again, so the missing Later button comes from the last argument alone.
    // No answer is queued, which counts as closing the box and gives false.
    EXPECT_FALSE(wh::prompt_download(&window_, release, false, true));
    shown = mb::take_shown();
    EXPECT_EQ(shown.at(0).icon, mb::Icon::Warning);
    EXPECT_EQ(shown.at(0).title, "Update Required");
    EXPECT_EQ(shown.at(0).text,
              "This build is below the minimum supported version.\n\nInstalled: " + current +
                  "\nMinimum required: 9.1\n\nPlease download and install the update.");
    EXPECT_EQ(shown.at(0).buttons, QStringList({"Download and Install"}));
}

// 0.0.1 is older than the installed 1.9.4, so there is no newer version; the question appears
// because 1.9.4 is below 99.0. The minimum is thus judged independently of the offered version.
TEST_F(AppUpdateRunner, BelowMinimumWithAnOlderReleaseStillAsks) {
    Json m = release_manifest("/download");
    m["version"] = "0.0.1";
    m["min_supported_version"] = "99.0";
    serve_manifest(m);
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));  // box closed: no download
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update Required");
    EXPECT_EQ(shown[0].buttons, QStringList({"Download and Install"}));
    EXPECT_TRUE(downloaded_files().isEmpty());
}

// Declining shows no second box, leaves no file and starts no opener, and the startup check still
// returns true.
TEST_F(AppUpdateRunner, LaterKeepsTheApplicationRunning) {
    serve_manifest(release_manifest("/download"));
    mb::queue_answer(1);
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
    EXPECT_EQ(mb::take_shown().size(), 1u);
    EXPECT_TRUE(downloaded_files().isEmpty());
    EXPECT_TRUE(opened().isEmpty());
}

// The whole successful path: prompt, download, checksum, closing notice, launch, delayed quit.
// False tells the caller not to continue starting.
TEST_F(AppUpdateRunner, VerifiedInstallerIsLaunchedAndTheQuitScheduled) {
    // No file name in the address and no Content-Length.
    serve_manifest(release_manifest("/download?id=7"));
    mb::queue_answer(0);
    EXPECT_FALSE(wh::run_startup_update_check_blocking(&window_));

    // The last part of the address is "download", which is no installer name, so the name is built
    // from the version.
    const QString installer = download_dir() + "/Wrenhollow-Setup-2.0.0.bin";
    EXPECT_EQ(downloaded_files(), QStringList({"Wrenhollow-Setup-2.0.0.bin"}));
    EXPECT_EQ(QFileInfo(installer).size(), 600000);
    const auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Closing Wrenhollow");
    EXPECT_EQ(shown[1].text,
              "Wrenhollow will close now to continue the update.\n\nClick OK to continue.");

    // Busy indicator while the length is unknown, full bar at the end.
    ASSERT_GE(dialog_states_.size(), 2u);
    // Minimum and maximum both 0 are how QProgressDialog shows a busy indicator. The last state is
    // left out because it is the full bar checked below.
    for (size_t i = 0; i + 1 < dialog_states_.size(); ++i) {
        EXPECT_EQ(dialog_states_[i].minimum, 0);
        EXPECT_EQ(dialog_states_[i].maximum, 0);
        EXPECT_EQ(dialog_states_[i].value, 0);
    }
    EXPECT_EQ(dialog_states_.back().maximum, 100);
    EXPECT_EQ(dialog_states_.back().value, 100);

    // The opener is a separate process, so its record can appear after the check has returned.
    ASSERT_TRUE(wait_until([&] { return !opened().isEmpty(); }, 10000));
    EXPECT_EQ(opened(), (installer + "\n").toUtf8());

    QElapsedTimer t;
    t.start();
    // The quit must still be pending after the launch, which gives the installer time to start.
    EXPECT_EQ(quits_, 0);
    ASSERT_TRUE(wait_until([&] { return quits_ == 1; }, 5000));
    // The clock started after the wait for the opener, so the delay from the launch is at least
    // this long.
    EXPECT_GE(t.elapsed(), 700);
}

TEST_F(AppUpdateRunner, ProgressWithAKnownLength) {
    serve_manifest(release_manifest("/dl/Wrenhollow-2.0.0.bin"));
    mb::queue_answer(0);
    EXPECT_FALSE(wh::run_startup_update_check_blocking(&window_));
    EXPECT_EQ(downloaded_files(), QStringList({"Wrenhollow-2.0.0.bin"}));
    std::vector<int> values;
    for (const auto& s : dialog_states_) {
        EXPECT_EQ(s.maximum, 100);
        values.push_back(s.value);
    }
    // 262144 of 600000 bytes is 43.7 percent and shows as 44, 524288 is 87.4 and shows as 87. The
    // complete body is held at 99 until the end of the download sets 100.
    EXPECT_EQ(values, std::vector<int>({44, 87, 99, 100}));
    // Lets the scheduled quit arrive while this test's counter is still in place.
    ASSERT_TRUE(wait_until([&] { return quits_ == 1; }, 5000));
}

// The first digest fails on its form, the second is well formed but belongs to other content.
// Either way the file is removed, a warning follows the prompt and the application continues.
TEST_F(AppUpdateRunner, UnverifiedInstallerIsDeletedAndNeverLaunched) {
    struct Case {
        const char* digest;
        const char* error;
    };
    const Case cases[] = {
        {"", "manifest sha256 must be exactly 64 hex characters"},
        {"00000000000000000000000000000000000000000000000000000000000000ff",
         "file checksum does not match manifest"},
    };
    for (const auto& c : cases) {
        Json m = release_manifest("/download?id=7");
        m["linux_sha256"] = c.digest;
        serve_manifest(m);
        mb::queue_answer(0);
        EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
        const auto shown = mb::take_shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].icon, mb::Icon::Warning);
        EXPECT_EQ(shown[1].title, "Warning");
        EXPECT_EQ(shown[1].text, QString("The downloaded file failed verification.\n\n") + c.error);
        EXPECT_TRUE(downloaded_files().isEmpty());
    }
    // Upper case, blanks and 0x are accepted.
    QString loose = "0X";
    // Builds four groups of 16 upper-case digits, each followed by a blank, behind the 0X: 70
    // characters of which 64 are the digest.
    for (int i = 0; i < 64; i += 16) loose += digest_.mid(i, 16).toUpper() + " ";
    Json m = release_manifest("/download?id=7");
    m["linux_sha256"] = loose.toStdString();
    serve_manifest(m);
    mb::queue_answer(0);
    EXPECT_FALSE(wh::run_startup_update_check_blocking(&window_));
    // A count of exactly one also shows that the two rejected downloads scheduled no quit.
    ASSERT_TRUE(wait_until([&] { return quits_ == 1; }, 5000));
    QCoreApplication::processEvents();
    // A single line in the record means that the rejected files did not reach the opener.
    EXPECT_EQ(opened(), (download_dir() + "/Wrenhollow-Setup-2.0.0.bin\n").toUtf8());
}

TEST_F(AppUpdateRunner, DownloadAndLaunchFailuresKeepTheApplicationRunning) {
    Json m = release_manifest("/no-such-installer.bin");
    serve_manifest(m);
    mb::queue_answer(0);
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
    auto shown = mb::take_shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "Download failed.\n\nHTTP 404");
    EXPECT_EQ(dialog_states_.back().value, 0);  // the bar drops back on failure

    // The download and checksum succeed this time; starting a program that does not exist is what
    // fails.
    wh::set_installer_opener_for_tests(tools_.filePath("missing-opener"));
    serve_manifest(release_manifest("/download"));
    mb::queue_answer(0);
    EXPECT_TRUE(wh::run_startup_update_check_blocking(&window_));
    shown = mb::take_shown();
    // Prompt, closing notice, failure: the notice is confirmed before the launch is tried, so the
    // error has to come as a third box.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].title, "Closing Wrenhollow");
    EXPECT_EQ(shown[2].title, "Warning");
    EXPECT_TRUE(shown[2].text.startsWith("Could not run the installer.\n\n"));
    // The reason after the fixed text depends on the system, so the test requires merely that
    // there is one.
    EXPECT_GT(shown[2].text.size(), QString("Could not run the installer.\n\n").size());
    // The predicate cannot hold, so this just runs the event loop for 1.3 seconds; a quit
    // scheduled despite the failure would have the chance to be counted.
    wait_until([] { return false; }, 1300);
    EXPECT_EQ(quits_, 0);
}
