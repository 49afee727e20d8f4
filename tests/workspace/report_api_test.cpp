// The report service client over real HTTP against the devserver's report service: token
// renewal, service errors, time-outs, the exact requests, media upload and download with
// their host and size rules and their time without progress, the service address rule, and
// the stand-in's own revision and school rules that the workspace relies on. The devserver
// keeps media in the real Cloud Storage emulator.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/http.h"
#include "support/devserver_test.h"
#include "support/firebase_emulators.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/report_service_control.h"
#include "support/scoped_env.h"
#include "support/sha256_hex.h"
#include "support/temp_data_dir.h"
#include "workspace/report_api.h"

using wh::Json;
using namespace wh::workspace;
using wh::test::DevserverProcess;

using wh::test::sha256_hex_of;

namespace {

const Scope kScope{"s1", "c1", "2026-12-15"};
const QString kBucket = QStringLiteral("demo-wh.appspot.com");

using wh::test::ScopedEnv;

class ReportApiTest : public wh::test::DevserverTest {
  protected:
    static void SetUpTestSuite() {
        // The service checks its own demo tokens, so it starts without the Auth emulator
        // variable, and keeps media in the Storage emulator, whose variable it inherits.
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        if (storage().ok()) storage().export_host();
        DevserverTest::SetUpTestSuite();
    }

    static wh::test::StorageEmulator& storage() { return wh::test::StorageEmulator::shared(); }

    void SetUp() override {
        ASSERT_TRUE(storage().ok()) << storage().error().toStdString();
        DevserverTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(storage().reset());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server_->port());
        // Token renewal goes to the devserver's Secure Token stand-in.
        auth_host_ = std::make_unique<ScopedEnv>("FIREBASE_AUTH_EMULATOR_HOST", host);
        storage_host_ = std::make_unique<ScopedEnv>("FIREBASE_STORAGE_EMULATOR_HOST",
                                                    storage().host().toUtf8());
        web_key_ = std::make_unique<ScopedEnv>("WRENHOLLOW_FIREBASE_WEB_API_KEY", "demo-web-key");
        const auto tokens = wh::test::issue_demo_tokens(*server_, "teacher-1");
        ASSERT_FALSE(tokens.id_token.isEmpty());
        session_ = std::make_shared<wh::TeacherSession>();
        session_->uid = "teacher-1";
        session_->id_token = tokens.id_token;
        session_->refresh_token = tokens.refresh_token;
        api_ = std::make_unique<ReportApi>(session_, data_.path() + "/data",
                                           wh::test::report_api_url(*server_));
    }

    Json requests(const QString& method = {}, const QString& path = {}) const {
        return server_->received(method, path);
    }

    wh::test::TempDataDir data_;
    std::unique_ptr<ScopedEnv> auth_host_, storage_host_, web_key_;
    std::shared_ptr<wh::TeacherSession> session_;
    std::unique_ptr<ReportApi> api_;
};

// A sparse file of `size` bytes.
QString sparse_file(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) return {};
    return path;
}

}  // namespace

TEST_F(ReportApiTest, ExpiredTokenIsRenewedOnceAndTheCallRepeated) {
    const QString old_id = session_->id_token;
    const QString old_refresh = session_->refresh_token;
    ASSERT_TRUE(wh::test::expire_all_id_tokens(*server_));

    const Json record = api_->load(kScope);
    EXPECT_EQ(record["schoolId"], "s1");
    EXPECT_EQ(record["revision"], 0);
    EXPECT_NE(session_->id_token, old_id);
    EXPECT_NE(session_->refresh_token, old_refresh);

    const Json calls = requests("GET", "/portal/api/report");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["headers"]["authorization"], "Bearer " + old_id.toStdString());
    EXPECT_EQ(calls[1]["headers"]["authorization"], "Bearer " + session_->id_token.toStdString());
    const Json renewals = requests("POST", "/securetoken.googleapis.com/v1/token");
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_EQ(renewals[0]["query"]["key"], "demo-web-key");
    EXPECT_EQ(renewals[0]["form"]["grant_type"], "refresh_token");
    EXPECT_EQ(renewals[0]["form"]["refresh_token"], old_refresh.toStdString());
}

TEST_F(ReportApiTest, SecondUnauthorisedAnswerIsRaised) {
    ASSERT_TRUE(server_->queue_answer("GET", "/portal/api/report", 401,
                                      {{"error", "Token refused."}, {"code", "unauthenticated"}}, 0,
                                      2));
    try {
        api_->load(kScope);
        FAIL() << "no error";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.message(), "Token refused.");
        EXPECT_EQ(error.code(), "unauthenticated");
    }
    EXPECT_EQ(requests("GET", "/portal/api/report").size(), 2u);
    EXPECT_EQ(requests("POST", "/securetoken.googleapis.com/v1/token").size(), 1u);
}

TEST_F(ReportApiTest, WithoutRefreshTokenOrWebKeyTheUnauthorisedAnswerEndsTheCall) {
    ASSERT_TRUE(wh::test::expire_all_id_tokens(*server_));
    session_->refresh_token.clear();
    try {
        api_->bootstrap();
        FAIL() << "no error";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 401);
    }
    EXPECT_TRUE(requests("POST", "/securetoken.googleapis.com/v1/token").empty());

    session_->refresh_token = "some-refresh-token";
    web_key_.reset();
    qunsetenv("WRENHOLLOW_FIREBASE_WEB_API_KEY");
    try {
        api_->bootstrap();
        FAIL() << "no error";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 401);
        EXPECT_EQ(error.message(), "Please sign in again to reconnect.");
    }
}

TEST_F(ReportApiTest, RefusedRenewalEndsTheCallWithItsFailure) {
    ASSERT_TRUE(wh::test::expire_all_id_tokens(*server_));
    session_->refresh_token = "unknown-refresh-token";
    try {
        api_->load(kScope);
        FAIL() << "no error";
    } catch (const ReportTransferError& error) {
        EXPECT_TRUE(error.message().contains("INVALID_REFRESH_TOKEN"))
            << error.message().toStdString();
    }
    EXPECT_EQ(session_->refresh_token, "unknown-refresh-token");
}

TEST_F(ReportApiTest, StaleExpectedRevisionIsAConflict) {
    Json record = api_->load(kScope);
    record["classroomHighlights"] = "搭积木";
    const Json saved = api_->save(record);
    EXPECT_EQ(saved["revision"], 1);

    const Json draft = api_->private_draft(kScope);
    EXPECT_EQ(draft["draft"]["classroomHighlights"], "搭积木");
    EXPECT_EQ(draft["draft"]["revision"], 1);
    EXPECT_TRUE(draft["updatedAt"].is_string());

    try {
        api_->save(record);  // still names revision 0
        FAIL() << "no conflict";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.code(), "revision_conflict");
        EXPECT_FALSE(error.message().isEmpty());
    }
    record["revision"] = 1;
    EXPECT_EQ(api_->save(record)["revision"], 2);
}

TEST_F(ReportApiTest, ServiceErrorsTakeTheBodyOrTheDefaults) {
    struct Case {
        Json body;
        std::string expected_message;
        std::string expected_code;
    };
    const Case cases[] = {
        {Json{{"error", "Database unavailable."}, {"code", "db_down"}}, "Database unavailable.",
         "db_down"},
        {Json("<html>Internal Server Error</html>"), "Report request failed (500).", ""},
        {Json(""), "Report request failed (500).", ""},
        {Json{{"detail", "no error key"}}, "Report request failed (500).", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server_->queue_answer("GET", "/portal/api/bootstrap", 500, c.body));
        try {
            api_->bootstrap();
            ADD_FAILURE() << "no error for " << c.body.dump();
        } catch (const ReportApiError& error) {
            EXPECT_EQ(error.status(), 500);
            EXPECT_EQ(error.message().toStdString(), c.expected_message);
            EXPECT_EQ(error.code().toStdString(), c.expected_code);
        }
    }
}

// A 2xx answer that is not a JSON object (null, a list, a text, nothing at all) carries no
// answer: it is a transfer failure like a dropped connection, for every operation, so callers
// retry it instead of reading fields out of it.
TEST_F(ReportApiTest, SuccessAnswersThatAreNoObjectAreTransferFailures) {
    struct Operation {
        const char* method;
        const char* path;
        std::function<void()> run;
    };
    const Json record = {
        {"schoolId", "s1"}, {"classId", "c1"}, {"reportDate", "2026-12-15"}, {"revision", 0}};
    const Operation operations[] = {
        {"GET", "/portal/api/bootstrap", [&] { api_->bootstrap(); }},
        {"GET", "/portal/api/report", [&] { api_->load(kScope); }},
        {"GET", "/portal/api/report/draft", [&] { api_->private_draft(kScope); }},
        {"PUT", "/portal/api/report", [&] { api_->save(record); }},
        {"POST", "/portal/api/report/sync", [&] { api_->publish(record); }},
        {"POST", "/portal/api/children", [&] { api_->create_child(kScope, "Bo", "boy"); }},
        {"GET", "/portal/api/media/m1", [&] { api_->media_info("m1"); }},
    };
    const char* bodies[] = {"null", "[]", "[{\"revision\": 3}]", "\"x\"", "3", "", "  \n"};
    for (const Operation& operation : operations) {
        for (const char* body : bodies) {
            SCOPED_TRACE(std::string(operation.method) + " " + operation.path + " answering '" +
                         body + "'");
            ASSERT_TRUE(server_->queue_answer(operation.method, operation.path, 200, Json(body)));
            try {
                operation.run();
                ADD_FAILURE() << "no error";
            } catch (const ReportTransferError& error) {
                EXPECT_FALSE(error.message().isEmpty());
            } catch (const std::exception& error) {
                ADD_FAILURE() << "not a transfer failure: " << error.what();
            }
        }
    }
    // Downloads keep the item on the service.
    ASSERT_TRUE(server_->queue_answer("GET", "/portal/api/media/m1", 200, Json("[]")));
    EXPECT_EQ(api_->materialize({{"classroomMomentsMediaIds", {"m1"}}}).at("m1"), "wh-media://m1");
}

// A renewal answer without an ID token renews nothing: the call fails as a failed renewal and
// the session keeps both tokens, so the next call can still renew.
TEST_F(ReportApiTest, RenewalAnswerWithoutIdTokenKeepsTheSession) {
    const QString old_id = session_->id_token;
    const QString old_refresh = session_->refresh_token;
    ASSERT_TRUE(wh::test::expire_all_id_tokens(*server_));
    const Json answers[] = {Json::object(),
                            {{"refresh_token", "new-refresh"}},
                            {{"id_token", ""}, {"refresh_token", "new-refresh"}},
                            {{"id_token", nullptr}, {"refresh_token", "new-refresh"}},
                            {{"id_token", 7}, {"refresh_token", "new-refresh"}}};
    for (const Json& answer : answers) {
        SCOPED_TRACE(answer.dump());
        ASSERT_TRUE(
            server_->queue_answer("POST", "/securetoken.googleapis.com/v1/token", 200, answer));
        EXPECT_THROW(api_->load(kScope), ReportTransferError);
        EXPECT_EQ(session_->id_token, old_id);
        EXPECT_EQ(session_->refresh_token, old_refresh);
    }
    // The kept refresh token still renews.
    EXPECT_EQ(api_->load(kScope)["schoolId"], "s1");
    EXPECT_NE(session_->id_token, old_id);
}

TEST_F(ReportApiTest, SlowServiceTimesOut) {
    api_->timeout = std::chrono::milliseconds(700);
    ASSERT_TRUE(server_->queue_delay("GET", "/portal/api/bootstrap", 3000));
    try {
        api_->bootstrap();
        FAIL() << "no time-out";
    } catch (const ReportTransferError& error) {
        EXPECT_TRUE(error.timed_out()) << error.message().toStdString();
    }
}

TEST_F(ReportApiTest, RequestsCarryTheHeadersAndEscapedBodies) {
    Json record = api_->load(kScope);
    record["reportTeacher"] = "王老师 😀";
    record["publishedUpdatedAt"] = "";
    const Json published = api_->publish(record);
    EXPECT_EQ(published["reportTeacher"], "王老师 😀");
    EXPECT_EQ(published["revision"], 1);
    EXPECT_TRUE(published["publishedUpdatedAt"].is_string());

    const Json sync = requests("POST", "/portal/api/report/sync");
    ASSERT_EQ(sync.size(), 1u);
    const Json& headers = sync[0]["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer " + session_->id_token.toStdString());
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_EQ(headers["cache-control"], "no-cache");
    const std::string body = sync[0]["body"];
    EXPECT_NE(body.find(R"(\u738b\u8001\u5e08 \ud83d\ude00)"), std::string::npos) << body;
    EXPECT_EQ(body.find("王"), std::string::npos);
    EXPECT_EQ(sync[0]["json"]["draft"]["publishedUpdatedAt"], "unpublished");
    EXPECT_EQ(sync[0]["json"]["expectedRevision"], 0);

    const Json loads = requests("GET", "/portal/api/report");
    EXPECT_EQ(loads[0]["target"], "/portal/api/report?schoolId=s1&classId=c1&date=2026-12-15");
    EXPECT_EQ(scope_query({"s 1", "c/1", "2026-12-15"}),
              "schoolId=s+1&classId=c%2F1&date=2026-12-15");

    // After publishing the teacher's draft is in sync: nothing unpublished.
    const Json draft = api_->private_draft(kScope)["draft"];
    EXPECT_EQ(draft["last_synced_revision"], draft["revision"]);
    EXPECT_FALSE(cloud_has_unpublished_changes(draft));

    EXPECT_FALSE(api_->create_child(kScope, "小明", "male").isEmpty());
    const Json child = requests("POST", "/portal/api/children")[0]["json"];
    EXPECT_EQ(child,
              (Json{{"schoolId", "s1"}, {"classId", "c1"}, {"name", "小明"}, {"gender", "male"}}));
}

TEST_F(ReportApiTest, UploadThenDownloadWithFallbackForAFailedItem) {
    QTemporaryDir files;
    const QString photo = files.filePath("Photo.PNG");
    ASSERT_TRUE(wh::test::write_text_file(photo, "\x89PNG fake image bytes"));
    const QString media_id = api_->upload_media(photo, kScope);
    ASSERT_FALSE(media_id.isEmpty());

    const Json start = requests("POST", "/portal/api/media/uploads");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["json"], (Json{{"schoolId", "s1"},
                                      {"classId", "c1"},
                                      {"reportDate", "2026-12-15"},
                                      {"fileName", "Photo.PNG"},
                                      {"contentType", "image/png"},
                                      {"fileSize", 21}}));
    const std::string upload_id = wh::test::report_records(*server_)["uploads"].begin().key();
    EXPECT_EQ(requests("POST", QString::fromStdString("/portal/api/media/uploads/" + upload_id +
                                                      "/complete"))
                  .size(),
              1u);

    // The one PUT went to the emulator's upload session: the object holds the file.
    const QString object = "reports/" + media_id + "/Photo.PNG";
    const Json stored = storage().object(kBucket, object);
    ASSERT_TRUE(stored.is_object()) << object.toStdString();
    EXPECT_EQ(stored["contentType"], "image/png");
    EXPECT_EQ(stored["size"], "21");
    EXPECT_EQ(storage().object_bytes(kBucket, object), QByteArray("\x89PNG fake image bytes"));
    EXPECT_TRUE(requests("PUT").empty());

    // The download address is the emulator's Firebase form with the object's download token.
    const std::string token = stored["metadata"]["firebaseStorageDownloadTokens"];
    EXPECT_EQ(wh::json_text(api_->media_info(media_id), "url").toStdString(),
              "http://" + storage().host().toStdString() +
                  "/v0/b/demo-wh.appspot.com/o/reports%2F" + media_id.toStdString() +
                  "%2FPhoto.PNG?alt=media&token=" + token);

    const Json record = {{"classroomMomentsMediaIds", {media_id.toStdString(), "gone/one"}}};
    const auto paths = api_->materialize(record);
    ASSERT_EQ(paths.size(), 2u);
    const QString local = paths.at(media_id);
    // Named by the SHA-256 of the media id, with the extension of the file name.
    EXPECT_EQ(local, data_.path() + "/data/report-recovery/published-media/" +
                         sha256_hex_of(media_id.toUtf8()) + ".png");
    EXPECT_EQ(wh::test::read_text_file(local), "\x89PNG fake image bytes");
    EXPECT_EQ(paths.at("gone/one"), "wh-media://gone/one");
    // The id travels percent-encoded, "/" included.
    EXPECT_EQ(requests("GET", "/portal/api/media/gone/one").size(), 1u);
    EXPECT_EQ(requests("GET", "/portal/api/media/gone/one")[0]["target"],
              "/portal/api/media/gone%2Fone");

    // A file already downloaded is used as it is.
    const std::size_t downloads_before = requests("GET").size();
    EXPECT_EQ(api_->materialize(record).at(media_id), local);
    EXPECT_EQ(requests("GET").size(), downloads_before + 2);  // two information calls only
}

TEST_F(ReportApiTest, UploadIsCompleteOnlyOnceTheFileIsStored) {
    const Json started = api_->call("/media/uploads",
                                    Json{{"schoolId", "s1"},
                                         {"classId", "c1"},
                                         {"reportDate", "2026-12-15"},
                                         {"fileName", "a b%.jpg"},
                                         {"contentType", "image/jpeg"},
                                         {"fileSize", 4}},
                                    "POST");
    const std::string complete =
        "/media/uploads/" + started["uploadId"].get<std::string>() + "/complete";
    try {
        api_->call(complete, Json::object(), "POST");
        FAIL() << "completed an upload whose file never arrived";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.code(), "upload_incomplete");
    }
    // A file of another size than announced is not the upload either.
    const QString session = wh::json_text(started, "uploadUrl");
    ASSERT_TRUE(is_allowed_upload_url(session)) << session.toStdString();
    wh::http::Request put;
    put.method = "PUT";
    put.url = session.toStdString();
    put.body = "too long";
    ASSERT_TRUE(wh::http::perform(put).ok());
    EXPECT_THROW(api_->call(complete, Json::object(), "POST"), ReportApiError);
}

// The PUT carries the file and its type only, none of the service's headers.
TEST_F(ReportApiTest, UploadPutCarriesOnlyTheContentType) {
    ScopedEnv own_storage("FIREBASE_STORAGE_EMULATOR_HOST",
                          "127.0.0.1:" + QByteArray::number(server_->port()));
    ASSERT_TRUE(
        server_->queue_answer("POST", "/portal/api/media/uploads", 200,
                              {{"uploadUrl", server_->base_url().toStdString() + "/upload/u-own"},
                               {"uploadId", "u-own"},
                               {"mediaId", "m-own"}}));
    ASSERT_TRUE(server_->queue_answer("PUT", "/upload/u-own", 200, Json::object()));
    ASSERT_TRUE(server_->queue_answer("POST", "/portal/api/media/uploads/u-own/complete", 200,
                                      Json::object()));
    QTemporaryDir files;
    const QString photo = files.filePath("clip.mp4");
    ASSERT_TRUE(wh::test::write_text_file(photo, "video"));
    EXPECT_EQ(api_->upload_media(photo, kScope), "m-own");
    const Json puts = requests("PUT", "/upload/u-own");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["headers"]["content-type"], "video/mp4");
    EXPECT_EQ(puts[0]["body"], "video");
    EXPECT_FALSE(puts[0]["headers"].contains("authorization"));
    EXPECT_FALSE(puts[0]["headers"].contains("cache-control"));
}

TEST_F(ReportApiTest, MediaOnForeignHostsStaysOnTheService) {
    const std::string hosts[] = {
        "http://storage.googleapis.com/b/o.png",          // not https
        "https://evil.example.com/o.png",                 // another host
        "https://storage.googleapis.com.evil.com/o.png",  // look-alike
        "https://evilstorage.googleapis.com/o.png",       // not a subdomain
        "http://127.0.0.1:1/o.png",                       // loopback, not the emulator origin
    };
    int n = 0;
    Json ids = Json::array();
    for (const std::string& url : hosts) {
        const std::string id = "m" + std::to_string(n++);
        ids.push_back(id);
        ASSERT_TRUE(
            server_->queue_answer("GET", QString::fromStdString("/portal/api/media/" + id), 200,
                                  {{"fileName", "a.png"}, {"type", "image/png"}, {"url", url}}));
    }
    const auto paths = api_->materialize({{"classroomMomentsMediaIds", ids}});
    for (const Json& id : ids) {
        const QString key = QString::fromStdString(id.get<std::string>());
        EXPECT_EQ(paths.at(key), "wh-media://" + key);
    }
    EXPECT_FALSE(QDir(data_.path() + "/data/report-recovery/published-media").exists());
}

TEST(ReportApiHosts, OnlyTheStorageHostsAndTheNamedEmulatorOrigin) {
    qunsetenv("FIREBASE_STORAGE_EMULATOR_HOST");
    EXPECT_TRUE(
        is_allowed_media_url("https://firebasestorage.googleapis.com/v0/b/x/o/y?alt=media"));
    EXPECT_TRUE(is_allowed_media_url("https://storage.googleapis.com/bucket/object"));
    EXPECT_TRUE(is_allowed_media_url("https://bucket.storage.googleapis.com/object"));
    EXPECT_FALSE(is_allowed_media_url("https://storage.googleapis.com.evil.com/o"));
    EXPECT_FALSE(is_allowed_media_url("https://storage.googleapis.com@evil.com/o"));
    EXPECT_FALSE(is_allowed_media_url("http://127.0.0.1:9199/o"));
    EXPECT_TRUE(is_allowed_upload_url("https://storage.googleapis.com/upload/x"));
    EXPECT_FALSE(is_allowed_upload_url("https://firebasestorage.googleapis.com/upload/x"));
    EXPECT_FALSE(is_allowed_upload_url("https://b.storage.googleapis.com/upload/x"));
    EXPECT_FALSE(is_allowed_upload_url("http://storage.googleapis.com/upload/x"));

    ScopedEnv emulator("FIREBASE_STORAGE_EMULATOR_HOST", "127.0.0.1:9199");
    EXPECT_TRUE(is_allowed_media_url("http://127.0.0.1:9199/v0/b/x/o/y"));
    EXPECT_TRUE(is_allowed_upload_url("http://127.0.0.1:9199/upload/x"));
    EXPECT_FALSE(is_allowed_media_url("http://127.0.0.1:9198/v0/b/x/o/y"));
    EXPECT_FALSE(is_allowed_upload_url("https://127.0.0.1:9199/upload/x"));
    EXPECT_FALSE(is_allowed_upload_url("http://localhost:9199/upload/x"));
}

// The storage emulator variable follows the rule of the other emulator variables: a host
// that is not this computer is refused (media would cross the network unencrypted) unless
// WRENHOLLOW_ALLOW_REMOTE_EMULATOR=1 allows it; the refusal is logged once.
TEST(ReportApiHosts, ARemoteStorageEmulatorIsRefusedUnlessAllowed) {
    ScopedEnv allow("WRENHOLLOW_ALLOW_REMOTE_EMULATOR", nullptr);
    ScopedEnv emulator("FIREBASE_STORAGE_EMULATOR_HOST", "192.0.2.20:9199");
    wh::test::LogCapture log;
    EXPECT_FALSE(is_allowed_media_url("http://192.0.2.20:9199/v0/b/x/o/y"));
    EXPECT_FALSE(is_allowed_upload_url("http://192.0.2.20:9199/upload/x"));
    EXPECT_TRUE(log.has("WARNING",
                        "FIREBASE_STORAGE_EMULATOR_HOST names 192.0.2.20:9199, which is not this "
                        "computer"))
        << log.dump();
    {
        ScopedEnv allowed("WRENHOLLOW_ALLOW_REMOTE_EMULATOR", "1");
        EXPECT_TRUE(is_allowed_media_url("http://192.0.2.20:9199/v0/b/x/o/y"));
        EXPECT_TRUE(is_allowed_upload_url("http://192.0.2.20:9199/upload/x"));
    }
    ScopedEnv local("FIREBASE_STORAGE_EMULATOR_HOST", "localhost:9199");
    EXPECT_TRUE(is_allowed_upload_url("http://localhost:9199/upload/x"));
}

TEST_F(ReportApiTest, UploadToAnotherHostIsRefusedBeforeTheFileIsSent) {
    QTemporaryDir files;
    const QString photo = files.filePath("a.jpg");
    ASSERT_TRUE(wh::test::write_text_file(photo, "jpeg"));
    for (const char* url : {"https://evil.example.com/upload/1", "http://storage.googleapis.com/u",
                            "https://storage.googleapis.com.evil.com/u"}) {
        ASSERT_TRUE(
            server_->queue_answer("POST", "/portal/api/media/uploads", 200,
                                  {{"uploadUrl", url}, {"uploadId", "u1"}, {"mediaId", "m1"}}));
        try {
            api_->upload_media(photo, kScope);
            ADD_FAILURE() << "accepted " << url;
        } catch (const ReportTransferError& error) {
            EXPECT_EQ(error.message(), "Unexpected upload host");
        }
    }
    EXPECT_TRUE(requests("PUT").empty());
    EXPECT_TRUE(requests("POST", "/portal/api/media/uploads/u1/complete").empty());
}

TEST_F(ReportApiTest, FilesOutsideTheSizeLimitsAreRefusedBeforeAnyRequest) {
    QTemporaryDir files;
    const QString empty = sparse_file(files.filePath("empty.jpg"), 0);
    const QString too_big = sparse_file(files.filePath("big.mp4"), MAX_MEDIA_BYTES + 1);
    ASSERT_FALSE(empty.isEmpty());
    ASSERT_FALSE(too_big.isEmpty());
    for (const QString& path : {empty, too_big}) {
        try {
            api_->upload_media(path, kScope);
            ADD_FAILURE() << "accepted " << path.toStdString();
        } catch (const InvalidValueError& error) {
            EXPECT_EQ(error.message(), "Each photo or video must be between 1 byte and 100 MB.");
        }
    }
    EXPECT_TRUE(requests().empty());
}

TEST(ReportApiConfiguration, AddressFromEnvironmentElseDeploymentFileElseNotConfigured) {
    wh::test::TempDataDir data;
    qunsetenv(REPORT_API_URL_ENV);
    ASSERT_TRUE(wh::test::write_text_file(data.file("configs/config_deployment.json"),
                                          R"({"report_api_base_url": ""})"));
    EXPECT_FALSE(configured_report_api_base_url().has_value());

    ReportApi unconfigured(std::make_shared<wh::TeacherSession>(), data.path());
    EXPECT_FALSE(unconfigured.configured());
    try {
        unconfigured.bootstrap();
        FAIL() << "no error";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.message(), REPORT_API_NOT_CONFIGURED_MESSAGE);
        EXPECT_EQ(error.code(), "not_configured");
    }

    ASSERT_TRUE(wh::test::write_text_file(
        data.file("configs/config_deployment.json"),
        R"({"report_api_base_url": "https://school.example/portal/api/"})"));
    EXPECT_EQ(configured_report_api_base_url(), "https://school.example/portal/api");
    ScopedEnv env(REPORT_API_URL_ENV, " https://other.example/portal/api// ");
    EXPECT_EQ(configured_report_api_base_url(), "https://other.example/portal/api");
}

TEST_F(ReportApiTest, FamiliesPageShowsThePublishedReportEscaped) {
    const std::string page_url = server_->base_url().toStdString() + "/families/s1/c1/2026-12-15";
    EXPECT_EQ(wh::http::get(page_url).status, 404);

    Json record = api_->load(kScope);
    record["className"] = "小班";
    record["classroomHighlights"] = "Built <b>towers</b> & bridges";
    record["children"] = Json::array(
        {{{"childId", "k1"}, {"childName", "李华"}, {"learningHighlights", "Counted to 20"}},
         {{"childId", "k2"}, {"childName", "Tom"}}});
    record["absentChildIds"] = Json::array({"k2"});
    api_->publish(record);

    const auto page = wh::http::get(page_url);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.header("content-type").value_or("").find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("Built &lt;b&gt;towers&lt;/b&gt; &amp; bridges"), std::string::npos);
    EXPECT_NE(page.body.find("李华"), std::string::npos);
    EXPECT_NE(page.body.find("Counted to 20"), std::string::npos);
    EXPECT_NE(page.body.find("Absent today."), std::string::npos);
}

TEST(ReportServiceState, StateFileKeepsRecordsAcrossRestarts) {
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    QTemporaryDir folder;
    DevserverProcess::Options options;
    options.state_file = folder.filePath("state.json");
    wh::test::TempDataDir data;
    Json published;
    {
        DevserverProcess server(options);
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        const auto tokens = wh::test::issue_demo_tokens(server, "teacher-1");
        auto session = std::make_shared<wh::TeacherSession>();
        session->id_token = tokens.id_token;
        ReportApi api(session, data.path(), wh::test::report_api_url(server));
        Json record = api.load(kScope);
        record["lunchSnack"] = "Rice";
        published = api.publish(record);
    }
    DevserverProcess restarted(options);
    ASSERT_TRUE(restarted.ok());
    const Json records = wh::test::report_records(restarted);
    EXPECT_EQ(records["published"]["s1|c1|2026-12-15"], published);
}

// ---- the service address ----------------------------------------------------------------

// Every call carries the ID token: an address that would send it unencrypted to another
// computer is refused before anything is sent. A loopback "proxy" receives whatever the
// client sends for such an address, so an unchecked client shows up there.
TEST(ReportApiAddress, PlainHttpToAnotherComputerIsRefusedBeforeAnythingIsSent) {
    wh::test::LoopbackHttpServer proxy;
    std::atomic_int seen{0};
    proxy.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++seen;
        res.set_content(R"({"revision": 0})", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    ASSERT_TRUE(proxy.start());
    ScopedEnv proxy_env("http_proxy", proxy.url("").c_str());
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    wh::test::TempDataDir data;
    auto session = std::make_shared<wh::TeacherSession>();
    session->id_token = "secret-id-token";

    const QString address = "http://it:s3cret@reports.school.example/portal/api";
    struct Case {
        const char* what;
        std::optional<QString> explicit_address;
        const char* environment;
    };
    const Case cases[] = {
        {"given to the client", address, nullptr},
        {"from the environment", std::nullopt,
         "http://it:s3cret@reports.school.example/portal/api"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env(REPORT_API_URL_ENV, c.environment);
        wh::test::LogCapture log;
        ReportApi api(session, data.path(), c.explicit_address);
        EXPECT_FALSE(api.configured());
        try {
            api.load(kScope);
            ADD_FAILURE() << "no error";
        } catch (const ReportApiError& error) {
            EXPECT_EQ(error.code(), "insecure_address");
            EXPECT_EQ(error.status(), 0);
            EXPECT_TRUE(error.message().contains("https://")) << error.message().toStdString();
        }
        // The log says why and where, without the address's credentials.
        EXPECT_TRUE(log.has("WARNING", "http://reports.school.example")) << log.dump();
        EXPECT_TRUE(log.has("WARNING", "https")) << log.dump();
        EXPECT_EQ(log.dump().find("s3cret"), std::string::npos) << log.dump();
    }
    EXPECT_EQ(seen.load(), 0);
    // What a request to that address would have done: it reaches the proxy.
    EXPECT_TRUE(wh::http::get(address.toStdString() + "/bootstrap").ok());
    EXPECT_EQ(seen.load(), 1);
}

// ---- media transfers: bounded by time without progress, not by their length --------------

class MediaTransferTest : public ReportApiTest {
  protected:
    void SetUp() override {
        ReportApiTest::SetUp();
        if (HasFatalFailure()) return;
        // A storage origin that trickles its answers over 2 s, or stays silent for 20 s.
        const auto trickle = [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [this](std::size_t offset, auto& sink) {
                if (offset >= 16 || release_) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                sink.write("ab", 2);
                return true;
            });
        };
        const auto silent = [this](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 2000 && !release_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("{}", "application/json");
        };
        storage_.server().Get("/slow.png", trickle);
        storage_.server().Put("/upload/slow", trickle);
        storage_.server().Get("/silent.png", silent);
        storage_.server().Put("/upload/silent", silent);
        ASSERT_TRUE(storage_.start());
        storage_env_ = std::make_unique<ScopedEnv>(
            "FIREBASE_STORAGE_EMULATOR_HOST", "127.0.0.1:" + QByteArray::number(storage_.port()));
        // Each transfer takes longer than a service call may, and keeps moving. (libcurl
        // measures the speed once a second, so a 1 s limit would race its first measurement.)
        api_->timeout = std::chrono::milliseconds(1000);
        api_->media_stall_timeout = std::chrono::seconds(2);
    }
    void TearDown() override {
        release_ = true;
        storage_.stop();
    }

    std::atomic_bool release_{false};
    wh::test::LoopbackHttpServer storage_;
    std::unique_ptr<ScopedEnv> storage_env_;
};

TEST_F(MediaTransferTest, DownloadsLastAsLongAsTheyKeepMoving) {
    for (const char* id : {"m-slow", "m-silent"}) {
        const std::string file = std::string(id).substr(2) + ".png";
        ASSERT_TRUE(server_->queue_answer(
            "GET", QStringLiteral("/portal/api/media/") + id, 200,
            {{"fileName", file}, {"type", "image/png"}, {"url", storage_.url("/" + file)}}));
    }
    const auto paths = api_->materialize({{"classroomMomentsMediaIds", {"m-slow", "m-silent"}}});
    EXPECT_EQ(wh::test::read_text_file(paths.at("m-slow")), "abababababababab");
    EXPECT_EQ(paths.at("m-silent"), "wh-media://m-silent");
}

TEST_F(MediaTransferTest, UploadsLastAsLongAsTheyKeepMoving) {
    QTemporaryDir files;
    const QString clip = files.filePath("clip.mp4");
    ASSERT_TRUE(wh::test::write_text_file(clip, "video"));
    for (const char* upload : {"slow", "silent"}) {
        const QString id = QString::fromLatin1(upload);
        ASSERT_TRUE(
            server_->queue_answer("POST", "/portal/api/media/uploads", 200,
                                  {{"uploadUrl", storage_.url("/upload/" + id.toStdString())},
                                   {"uploadId", upload},
                                   {"mediaId", "m-" + id.toStdString()}}));
        ASSERT_TRUE(server_->queue_answer("POST", "/portal/api/media/uploads/" + id + "/complete",
                                          200, Json::object()));
    }
    EXPECT_EQ(api_->upload_media(clip, kScope), "m-slow");
    try {
        api_->upload_media(clip, kScope);
        ADD_FAILURE() << "a stalled upload counted as done";
    } catch (const ReportTransferError& error) {
        EXPECT_TRUE(error.timed_out()) << error.message().toStdString();
    }
    EXPECT_TRUE(requests("POST", "/portal/api/media/uploads/silent/complete").empty());
}

// ---- the stand-in's revisions and schools ----------------------------------------------

// Two teachers of the school work on the same report. A publish names the revision of the
// report it replaces, so a publish by someone else in between is a conflict, never silently
// overwritten; after loading the newer report the teacher may replace it knowingly.
TEST_F(ReportApiTest, APublishInBetweenMakesTheOlderPublishAConflict) {
    const auto other_tokens = wh::test::issue_demo_tokens(*server_, "teacher-2");
    auto other_session = std::make_shared<wh::TeacherSession>();
    other_session->id_token = other_tokens.id_token;
    ReportApi other(other_session, data_.path() + "/other", wh::test::report_api_url(*server_));

    // The teacher backs a draft up, then loads the latest report before publishing.
    Json mine = api_->load(kScope);
    mine["classroomHighlights"] = "Mine";
    mine["revision"] = api_->save(mine)["revision"];
    Json latest = api_->load(kScope);
    EXPECT_EQ(latest["revision"], mine["revision"]);

    // Meanwhile the other teacher saves a draft (no conflict for anyone) and publishes.
    Json theirs = other.load(kScope);
    theirs["classroomHighlights"] = "Theirs";
    theirs["revision"] = other.save(theirs)["revision"];
    const Json published = other.publish(theirs);

    latest["classroomHighlights"] = "Mine";
    try {
        api_->publish(latest);
        FAIL() << "the other teacher's report was replaced silently";
    } catch (const ReportApiError& error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.code(), "revision_conflict");
    }
    EXPECT_EQ(wh::test::report_records(*server_)["published"]["s1|c1|2026-12-15"], published);

    // Loaded again, the newer report is there to see, and replacing it is a choice.
    Json reloaded = api_->load(kScope);
    EXPECT_EQ(reloaded["classroomHighlights"], "Theirs");
    EXPECT_EQ(reloaded["publishedUpdatedAt"], published["publishedUpdatedAt"]);
    reloaded["classroomHighlights"] = "Mine after all";
    EXPECT_EQ(api_->publish(reloaded)["classroomHighlights"], "Mine after all");
    EXPECT_EQ(
        wh::test::report_records(*server_)["published"]["s1|c1|2026-12-15"]["classroomHighlights"],
        "Mine after all");
}

TEST_F(ReportApiTest, MediaInformationOnlyForAccountsOfItsSchool) {
    QTemporaryDir files;
    const QString photo = files.filePath("a.png");
    ASSERT_TRUE(wh::test::write_text_file(photo, "\x89PNG bytes"));
    const QString media_id = api_->upload_media(photo, kScope);

    struct Case {
        const char* uid;
        QStringList schools;
        bool allowed;
    };
    const Case cases[] = {
        {"teacher-of-s2", {"s2"}, false},
        {"teacher-of-none", {}, false},
        {"teacher-of-both", {"s2", "s1"}, true},
        {"owner-of-all", {"*"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        auto session = std::make_shared<wh::TeacherSession>();
        session->id_token = wh::test::issue_demo_tokens(*server_, c.uid, c.schools).id_token;
        ReportApi api(session, data_.path() + "/" + c.uid, wh::test::report_api_url(*server_));
        if (c.allowed) {
            EXPECT_FALSE(wh::json_text(api.media_info(media_id), "url").isEmpty());
            continue;
        }
        try {
            api.media_info(media_id);
            ADD_FAILURE() << "answered to an account of another school";
        } catch (const ReportApiError& error) {
            EXPECT_EQ(error.status(), 403);
            EXPECT_EQ(error.code(), "forbidden");
        }
        const auto paths =
            api.materialize({{"classroomMomentsMediaIds", {media_id.toStdString()}}});
        EXPECT_EQ(paths.at(media_id).toStdString(), "wh-media://" + media_id.toStdString());
    }
}
