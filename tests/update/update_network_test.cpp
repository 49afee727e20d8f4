// The manifest fetch and the installer download against a loopback HTTPS server whose
// certificate comes from a test CA trusted through WRENHOLLOW_CA_BUNDLE.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/loopback_http_server.h"
#include "support/temp_data_dir.h"
#include "support/tls_test_ca.h"
#include "update/update_checker.h"
#include "update/update_downloader.h"
#include "utils/version_info.h"

using namespace std::chrono_literals;

namespace {

// A body of `size` bytes that is not a repetition of a short pattern.
std::string make_body(std::size_t size) {
    // Fills the body with the low byte of a 32-bit xorshift generator. The fixed seed gives the
    // same bytes in each run, and it must not be zero, because zero would stay zero through all
    // three steps. Lost, repeated or swapped pieces therefore show up when the file is compared.
    std::string body(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return body;
}

QString sha256_hex(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
            .toHex());
}

// The CA, both servers and the body are static and shared by the whole suite, while the data and
// download folders are made anew for each test. Handlers run on server threads: user_agent_ is
// guarded by mutex_, the request counter is atomic, and body_ is filled before a server starts and
// only read afterwards.
class UpdateNetwork : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The CA comes first because the server takes its certificate and key from it, and the
        // client finds the CA certificate through the environment variable.
        ca_ = new wh::test::TlsTestCa("Update Test CA");
        ASSERT_TRUE(ca_->ok()) << ca_->error().toStdString();
        qputenv("WRENHOLLOW_CA_BUNDLE", ca_->ca_cert().toUtf8());
        // A value from the surrounding environment could select another app; the /apps.json case
        // expects the name 'desktop'.
        qunsetenv("WRENHOLLOW_UPDATE_APP_ID");
        // 600000 bytes make two full chunks of 262144 and a rest of 75712, which gives the three
        // progress reports that the tests expect.
        body_ = make_body(600000);

        server_ = new wh::test::LoopbackHttpServer(ca_->server_cert(), ca_->server_key());
        auto& s = server_->server();
        s.Get("/latest.json", [](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers only the copy of the header; last_user_agent() takes the same
                // mutex from the test's thread.
                std::lock_guard<std::mutex> lock(mutex_);
                user_agent_ = req.get_header_value("User-Agent");
            }
            // The odd values are deliberate input for the parser: the digest "AB CD" is expected
            // back as "abcd", and force_update given as the string "false" is expected to count as
            // true.
            res.set_content(R"({"version": "2.0.0", "linux_url": "https://r/i.bin",
                                "linux_sha256": "AB CD", "force_update": "false"})",
                            "application/json");
        });
        s.Get("/missing.json", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/text.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>maintenance</html>", "text/html");
        });
        s.Get("/array.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[]", "application/json");
        });
        s.Get("/latin1.json", [](const httplib::Request&, httplib::Response& res) {
            // The byte 0xe9 is "é" in Latin-1, but here it is followed by a quote and so is no
            // valid UTF-8 sequence. It stands at offset 14, counted from zero, which is the
            // position named in the expected error.
            res.set_content(std::string("{\"notes\": \"caf\xe9\"}"), "application/json");
        });
        s.Get("/apps.json", [](const httplib::Request&, httplib::Response& res) {
            // Valid JSON with an app table, but without an entry for the app that is asked for.
            res.set_content(R"({"apps": {"school": {"version": "1"}}})", "application/json");
        });
        s.Get("/slow.json", [](const httplib::Request&, httplib::Response& res) {
            // Five times the 0.3 s time-out that the test passes, so the answer cannot arrive in
            // time.
            std::this_thread::sleep_for(1500ms);
            res.set_content(R"({"version": "2"})", "application/json");
        });
        s.Get("/installer.bin", [](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                user_agent_ = req.get_header_value("User-Agent");
            }
            // set_content() knows the full size and so sends a Content-Length, from which the
            // client gets its total.
            res.set_content(body_, "application/octet-stream");
        });
        // No Content-Length: chunked transfer, in pieces.
        s.Get("/chunked.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    // httplib calls the provider again with the number of bytes sent so far, until
                    // done() is called. Here that is twelve pieces of 50000 bytes and a thirteenth
                    // call that ends the body.
                    if (offset >= body_.size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t n = std::min<std::size_t>(50000, body_.size() - offset);
                    sink.write(body_.data() + offset, n);
                    return true;
                });
        });
        // Steady but slow: each piece well within the time-out, the whole well beyond it.
        s.Get("/trickle.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 // Offsets 0 to 4000 send 1000 bytes each, and the
                                                 // call at 5000 ends the body. Five waits of 150 ms
                                                 // add up to 750 ms.
                                                 if (offset >= 5000) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::this_thread::sleep_for(150ms);
                                                 sink.write(body_.data() + offset, 1000);
                                                 return true;
                                             });
        });
        // Sends a first piece, then stalls.
        s.Get("/stall.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 // The first call sends 1000 bytes at once. The
                                                 // second stays silent for 1500 ms, well past the 400
                                                 // ms that the test allows, and then ends the body so
                                                 // that the handler returns.
                                                 if (offset > 0) {
                                                     std::this_thread::sleep_for(1500ms);
                                                     sink.done();
                                                     return true;
                                                 }
                                                 sink.write(body_.data(), 1000);
                                                 return true;
                                             });
        });
        // Redirects to the plain twin below, and one to https that stays allowed.
        s.Get("/to-http.json", [](const httplib::Request&, httplib::Response& res) {
            // plain_ is still null when this route is registered. It is only read when a request
            // comes in, and by then the plain server has been created and started.
            res.set_redirect(plain_->url("/latest.json"));
        });
        s.Get("/to-http.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain_->url("/installer.bin"));
        });
        s.Get("/to-https.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(server_->url("/latest.json"));
        });
        // The routes are in place before the server starts to answer.
        ASSERT_TRUE(server_->start());

        // The same manifest and installer over plain http: never to be asked.
        plain_ = new wh::test::LoopbackHttpServer();
        plain_->server().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
            // Counts each request that gets through; the refusal test compares the count before
            // and after.
            ++plain_requests_;
            res.set_content(R"({"version": "2.0.0", "linux_url": "https://r/i.bin"})",
                            "application/json");
        });
        plain_->server().Get("/installer.bin", [](const httplib::Request&, httplib::Response& res) {
            ++plain_requests_;
            res.set_content(body_, "application/octet-stream");
        });
        ASSERT_TRUE(plain_->start());
    }
    static void TearDownTestSuite() {
        // Torn down in reverse order of creation: the https handlers refer to plain_, and the
        // https server was built from the CA's files. Deleting a null pointer does nothing, so
        // this also works after a setup that stopped early.
        delete plain_;
        plain_ = nullptr;
        delete server_;
        server_ = nullptr;
        qunsetenv("WRENHOLLOW_CA_BUNDLE");
        delete ca_;
        ca_ = nullptr;
    }

    // The version the requests announce comes from the data folder's config_update.json: one
    // that differs from the shipped file and from the built-in fallback.
    void SetUp() override {
        // The spaces around the version are part of the test: the User-Agent is expected to end in
        // "7.3.0-seeded" without them.
        ASSERT_TRUE(wh::test::write_text_file(data_.file("configs/config_update.json"),
                                              R"({"app_version": "  7.3.0-seeded "})"));
        // The version is cached, so without the reset a value read earlier in the process would
        // hide the file just written.
        wh::reset_app_version_cache_for_tests();
    }
    // Drops the seeded version, so that code running after this test does not go on using it.
    void TearDown() override { wh::reset_app_version_cache_for_tests(); }

    // Valid only once the suite setup has started the server.
    static QString url(const char* path) { return QString::fromStdString(server_->url(path)); }
    static std::string last_user_agent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return user_agent_;
    }

    wh::test::TempDataDir data_;
    QTemporaryDir dir_;

    static inline wh::test::TlsTestCa* ca_ = nullptr;
    static inline wh::test::LoopbackHttpServer* server_ = nullptr;
    static inline wh::test::LoopbackHttpServer* plain_ = nullptr;
    // Runs on across the tests and is never set back, so a test has to compare with a count taken
    // at its own start.
    static inline std::atomic_int plain_requests_{0};
    static inline std::string body_;
    static inline std::mutex mutex_;
    static inline std::string user_agent_;
};

// One progress call: the bytes read so far, and the full size, which is empty when the server
// announced none.
struct Report {
    qint64 read;
    std::optional<qint64> total;
};

}  // namespace

TEST_F(UpdateNetwork, FetchesAndParsesTheManifest) {
    // Selects the linux_url and linux_sha256 fields, the only ones the served manifest has.
    wh::set_update_platform_for_tests(wh::Platform::Linux);
    const auto result = wh::fetch_manifest_safe(url("/latest.json"));
    ASSERT_EQ(result.error, "");
    ASSERT_TRUE(result.release);
    EXPECT_EQ(result.release->version, "2.0.0");
    EXPECT_EQ(result.release->download_url, "https://r/i.bin");
    EXPECT_EQ(result.release->sha256, "abcd");
    EXPECT_TRUE(result.release->force_update);
    EXPECT_EQ(last_user_agent(), "Wrenhollow-Desktop/7.3.0-seeded");
    wh::set_update_platform_for_tests(std::nullopt);
}

TEST_F(UpdateNetwork, FetchFailuresBecomeTexts) {
    struct Case {
        const char* path;
        const char* expected_start;
    };
    // Only the start of each text is compared, because a parser message goes on with details. The
    // cases cover the stages in turn: the HTTP status, the decoding, the JSON syntax, the type of
    // the top level and the choice of the app.
    const Case cases[] = {
        {"/missing.json", "HTTP 404"},
        {"/array.json", "latest.json must be a JSON object"},
        {"/text.json", "invalid JSON: [json.exception.parse_error"},
        {"/latin1.json", "invalid UTF-8: can't decode byte 0xe9 in position 14"},
        {"/apps.json", "latest.json has no app manifest for 'desktop'"},
    };
    for (const auto& c : cases) {
        const auto result = wh::fetch_manifest_safe(url(c.path));
        EXPECT_FALSE(result.release) << c.path;
        EXPECT_TRUE(result.error.startsWith(c.expected_start))
            << c.path << ": " << result.error.toStdString();
    }
    const auto slow = wh::fetch_manifest_safe(url("/slow.json"), 0.3);
    EXPECT_EQ(slow.error, "timed out");

    // Nothing listens on this port, so the connection fails before any HTTP status exists. The
    // exact text is left open; it only must not look like a status or a time-out.
    const auto refused = wh::fetch_manifest_safe(
        QStringLiteral("https://127.0.0.1:%1/latest.json").arg(wh::test::unused_loopback_port()));
    EXPECT_FALSE(refused.release);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_FALSE(refused.error.startsWith("HTTP"));
    EXPECT_NE(refused.error, "timed out");

    // The throwing form keeps the kinds of failure apart by type, where the other form turns them
    // into a text: a bad status is an UpdateHttpError, and a reply of the wrong shape is a
    // ManifestError.
    EXPECT_THROW(wh::fetch_manifest_json(url("/missing.json")), wh::UpdateHttpError);
    EXPECT_THROW(wh::fetch_manifest_json(url("/array.json")), wh::ManifestError);
}

// The manifest names the installer and its digest, so it and the installer only come over
// https: a plain address or a redirect to one fails before anything is asked of it.
TEST_F(UpdateNetwork, PlainHttpIsRefusedForManifestAndInstaller) {
    wh::set_update_platform_for_tests(wh::Platform::Linux);
    // Taken before the first refused address, since earlier requests may already have been
    // counted.
    const int before = plain_requests_.load();
    // Two ways to reach plain http: the address itself, and an https address that redirects there.
    // The second one gets an answer from the https server, so the check has to cover the redirect
    // target as well.
    for (const QString& address :
         {QString::fromStdString(plain_->url("/latest.json")), url("/to-http.json")}) {
        SCOPED_TRACE(address.toStdString());
        const auto result = wh::fetch_manifest_safe(address);
        EXPECT_FALSE(result.release);
        EXPECT_TRUE(result.error.startsWith("refused: only https addresses are allowed"))
            << result.error.toStdString();
        EXPECT_THROW(wh::fetch_manifest_json(address), wh::UpdateNetworkError);
    }
    // A redirect that stays on https is followed.
    const auto followed = wh::fetch_manifest_safe(url("/to-https.json"));
    EXPECT_EQ(followed.error, "");
    EXPECT_TRUE(followed.release);

    for (const QString& address :
         {QString::fromStdString(plain_->url("/installer.bin")), url("/to-http.bin")}) {
        SCOPED_TRACE(address.toStdString());
        const QString dest = dir_.filePath("plain.bin");
        const auto r = wh::download_installer_safe(address, dest, {});
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.message.startsWith("refused: only https addresses are allowed"))
            << r.message.toStdString();
        // The refusal comes before the destination is created, so no empty file is left behind.
        EXPECT_FALSE(QFile::exists(dest));
    }
    EXPECT_EQ(plain_requests_.load(), before) << "nothing was asked over plain http";
    wh::set_update_platform_for_tests(std::nullopt);
}

TEST_F(UpdateNetwork, UntrustedServerIsRefused) {
    wh::test::TlsTestCa other("Another CA");
    ASSERT_TRUE(other.ok());
    // The server keeps its certificate from the first CA while the client now looks for another
    // one, so the TLS handshake fails. The bundle is put back straight after the call, before any
    // check, because the other tests of the suite share it.
    qputenv("WRENHOLLOW_CA_BUNDLE", other.ca_cert().toUtf8());
    const auto result = wh::fetch_manifest_safe(url("/latest.json"));
    qputenv("WRENHOLLOW_CA_BUNDLE", ca_->ca_cert().toUtf8());
    EXPECT_FALSE(result.release);
    EXPECT_FALSE(result.error.isEmpty());
    // No status can be reported, because the request is not sent until the handshake succeeds.
    EXPECT_FALSE(result.error.startsWith("HTTP"));
}

TEST_F(UpdateNetwork, DownloadReportsWholeChunksWithTheAnnouncedLength) {
    const QString dest = dir_.filePath("installer.bin");
    // The old file is 100000 bytes longer than the new body, so leftover bytes at the end would
    // make the comparison fail.
    wh::test::write_text_file(dest, QByteArray(700000, 'x'));  // truncated by the download
    std::vector<Report> reports;
    const auto result = wh::download_installer_safe(url("/installer.bin"), dest,
                                                    [&](qint64 read, std::optional<qint64> total) {
                                                        reports.push_back({read, total});
                                                    });
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(wh::test::read_text_file(dest), QByteArray::fromStdString(body_));
    // Reports come per 262144-byte chunk written, not per network read: 262144, then 524288, then
    // the remaining 75712 bytes bring the count to 600000.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].read, 262144);
    EXPECT_EQ(reports[1].read, 524288);
    EXPECT_EQ(reports[2].read, 600000);
    // A missing total turns into -1 and fails the comparison.
    for (const auto& r : reports) EXPECT_EQ(r.total.value_or(-1), 600000);
    EXPECT_EQ(last_user_agent(), "Wrenhollow-Desktop/7.3.0-seeded");
    EXPECT_TRUE(wh::verify_installer_sha256(dest, sha256_hex(body_)).ok);
}

TEST_F(UpdateNetwork, DownloadWithoutLengthHasNoTotal) {
    const QString dest = dir_.filePath("chunked.bin");
    std::vector<Report> reports;
    const auto result = wh::download_installer_safe(url("/chunked.bin"), dest,
                                                    [&](qint64 read, std::optional<qint64> total) {
                                                        reports.push_back({read, total});
                                                    });
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(QFileInfo(dest).size(), 600000);
    // The twelve pieces of 50000 bytes are gathered into the same chunks as before, so the count
    // of reports does not depend on how the server cuts the body.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back().read, 600000);
    for (const auto& r : reports) EXPECT_FALSE(r.total.has_value());
}

TEST_F(UpdateNetwork, TimeOutMeansNoDataForThatLong) {
    // 5 pieces 150 ms apart take longer than the 400 ms time-out, but never wait that long.
    const auto steady =
        wh::download_installer_safe(url("/trickle.bin"), dir_.filePath("t.bin"), {}, nullptr, 0.4);
    EXPECT_TRUE(steady.ok) << steady.message.toStdString();
    EXPECT_EQ(QFileInfo(dir_.filePath("t.bin")).size(), 5000);

    const auto stalled =
        wh::download_installer_safe(url("/stall.bin"), dir_.filePath("s.bin"), {}, nullptr, 0.4);
    // The first 1000 bytes did arrive, so a partial transfer still ends as a failure.
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.message, "timed out");
}

TEST_F(UpdateNetwork, DownloadFailures) {
    const QString dest = dir_.filePath("never.bin");
    auto r = wh::download_installer_safe(url("/missing.json"), dest, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "HTTP 404");
    EXPECT_FALSE(QFile::exists(dest));  // an error answer writes nothing

    r = wh::download_installer_safe(
        QStringLiteral("https://127.0.0.1:%1/x.bin").arg(wh::test::unused_loopback_port()), dest,
        {});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.isEmpty());

    // The parent folders do not exist and the download does not create them.
    r = wh::download_installer_safe(url("/installer.bin"), dir_.filePath("no/such/folder/i.bin"),
                                    {});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith("cannot write")) << r.message.toStdString();

    EXPECT_THROW(wh::download_url_to_file(url("/missing.json"), dest, {}), wh::UpdateHttpError);

    // Set before the call, so the result does not depend on timing: the download finds the flag
    // raised as soon as it looks.
    std::atomic_bool cancel{true};
    r = wh::download_installer_safe(url("/chunked.bin"), dest, {}, &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "download cancelled");
}

TEST_F(UpdateNetwork, DownloadThreadReportsThroughSignals) {
    const QString dest = dir_.filePath("thread.bin");
    wh::InstallerDownloadThread worker(url("/installer.bin"), dest);
    std::vector<Report> reports;
    std::optional<std::pair<bool, QString>> finished;
    QObject::connect(&worker, &wh::InstallerDownloadThread::progress_sig,
                     [&](qint64 read, std::optional<qint64> total) {
                         reports.push_back({read, total});
                     });
    QObject::connect(&worker, &wh::InstallerDownloadThread::finished_sig,
                     [&](bool ok, const QString& error) { finished.emplace(ok, error); });
    worker.start();
    // The limit keeps a lost signal from hanging the test; the assertion after the loop then
    // reports it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->first) << finished->second.toStdString();
    EXPECT_EQ(reports.size(), 3u);
    // finished_sig can come before the thread itself has ended, and destroying a QThread that is
    // still running aborts the program.
    worker.wait();
}

TEST_F(UpdateNetwork, ManifestThreadReportsThroughSignal) {
    wh::ManifestFetchThread worker(url("/missing.json"));
    std::optional<std::pair<bool, QString>> finished;
    QObject::connect(&worker, &wh::ManifestFetchThread::finished_sig,
                     [&](const std::optional<wh::LatestRelease>& release, const QString& error) {
                         // Keeps only whether a release was passed along; for a failed fetch it
                         // has to be empty, with the reason in the text.
                         finished.emplace(release.has_value(), error);
                     });
    worker.start();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(finished);
    EXPECT_FALSE(finished->first);
    // The same text as fetch_manifest_safe() gives for this address.
    EXPECT_EQ(finished->second, "HTTP 404");
    // The worker is a local object, so its thread has to end before the scope does.
    worker.wait();
}
