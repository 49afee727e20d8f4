// The families' page in a real browser: a report with a photo is published through the report
// client to the devserver (media in the Cloud Storage emulator), then headless Chromium,
// driven through chromedriver's W3C WebDriver interface, loads the page. The published texts
// must be shown and the photo must have loaded. A screenshot is kept beside the test program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "platform/http.h"
#include "support/devserver_process.h"
#include "support/firebase_emulators.h"
#include "support/report_service_control.h"
#include "support/temp_data_dir.h"
#include "workspace/report_api.h"

using wh::Json;
using namespace wh::workspace;

namespace {

const Scope kScope{"s1", "c1", "2026-12-15"};

// chromedriver on a free loopback port, stopped by its PID.
class ChromeDriver {
  public:
    ChromeDriver(const QString& program, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, {"--port=0"});
        static const QRegularExpression started(
            QStringLiteral("started successfully on port (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        QByteArray output;
        while (timer.elapsed() < 30000 && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(200);
            output += process_.readAll();
            const auto match = started.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                url_ = "http://127.0.0.1:" + match.captured(1).toStdString();
                return;
            }
        }
        error_ = "chromedriver did not start: " + output.toStdString();
    }
    ~ChromeDriver() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    const std::string& url() const { return url_; }
    const std::string& error() const { return error_; }

  private:
    QProcess process_;
    std::string url_;
    std::string error_;
};

// One WebDriver command: the answer's "value", or null with the reason in `error`.
Json webdriver(const std::string& method, const std::string& url, const Json& body,
               std::string& error) {
    error.clear();
    wh::http::Request request;
    request.method = method;
    request.url = url;
    if (method != "GET" && method != "DELETE") {
        request.body = body.dump();
        request.content_type = "application/json";
        request.headers = {{"Content-Type", "application/json"}};
    }
    request.timeout = std::chrono::seconds(120);
    const wh::http::Response response = wh::http::perform(request);
    const std::optional<Json> answer = response.json();
    if (!response.ok() || !answer || !answer->contains("value")) {
        error = method + " " + url + ": " + response.describe(600).toStdString();
        return nullptr;
    }
    return (*answer)["value"];
}

// A small real PNG photo: a sky, a sun and a field.
QString draw_photo(const QString& path) {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(135, 200, 245));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 210, 60));
    painter.drawEllipse(QPoint(120, 30), 18, 18);
    painter.setBrush(QColor(90, 170, 80));
    painter.drawRect(0, 80, 160, 40);
    painter.end();
    return image.save(path, "PNG") ? path : QString();
}

}  // namespace

TEST(FamiliesPageBrowser, PublishedReportWithPhotoIsShownInChromium) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    const QString chromedriver = QStandardPaths::findExecutable("chromedriver");
    if (chromium.isEmpty() || chromedriver.isEmpty())
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/setup installs "
                        "them)";

    wh::test::StorageEmulator& storage = wh::test::StorageEmulator::shared();
    ASSERT_TRUE(storage.ok()) << storage.error().toStdString();
    storage.export_host();
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");  // the devserver's own demo tokens
    wh::test::DevserverProcess server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();

    // ---- publish a report with a photo through the client ----
    ASSERT_TRUE(wh::test::seed_report_service(
        server, {{"classes", {{{"id", "c1"}, {"schoolId", "s1"}, {"name", "Sunflower Class"}}}},
                 {"rosters",
                  {{"s1|c1",
                    {{{"id", "k1"}, {"name", "Mia Chen"}, {"gender", "female"}},
                     {{"id", "k2"}, {"name", "Leo Park"}, {"gender", "male"}}}}}}}));
    const auto tokens = wh::test::issue_demo_tokens(server, "teacher-1");
    auto session = std::make_shared<wh::TeacherSession>();
    session->uid = "teacher-1";
    session->id_token = tokens.id_token;
    wh::test::TempDataDir data;
    ReportApi api(session, data.path() + "/data", wh::test::report_api_url(server));

    QTemporaryDir files;
    const QString photo = draw_photo(files.filePath("sunny-field.png"));
    ASSERT_FALSE(photo.isEmpty());
    const QString media_id = api.upload_media(photo, kScope);

    Json record = api.load(kScope);
    ASSERT_EQ(record["children"].size(), 2u);
    record["reportTeacher"] = "Ms. Rivera";
    record["classroomHighlights"] = "We built a tall block tower together.";
    record["todayActivities"] = "Painting & a garden walk";
    record["lunchSnack"] = "Rice, vegetables and apple slices";
    record["classroomMomentsMediaIds"] = Json::array({media_id.toStdString()});
    record["children"][0]["learningHighlights"] = "Counted the blocks up to twenty.";
    record["children"][0]["careLunchAmount"] = "most";
    record["children"][0]["careNapDuration"] = "1 hr 30 min";
    record["children"][0]["carePooCount"] = "1 time";
    record["absentChildIds"] = Json::array({"k2"});
    api.publish(record);

    // ---- load the page in headless Chromium ----
    QTemporaryDir browser_home;
    ChromeDriver driver(chromedriver, browser_home.path());
    ASSERT_TRUE(driver.error().empty()) << driver.error();
    std::string error;
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions",
             {{"binary", chromium.toStdString()},
              {"args",
               {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=900,1300",
                "--user-data-dir=" + browser_home.path().toStdString() + "/profile"}}}}}}}}};
    const Json created = webdriver("POST", driver.url() + "/session", capabilities, error);
    ASSERT_TRUE(created.is_object()) << error;
    const std::string session_url =
        driver.url() + "/session/" + created["sessionId"].get<std::string>();
    // The browser closes with its session, also when an assertion below ends the test.
    struct CloseSession {
        std::string url;
        ~CloseSession() {
            std::string ignored;
            webdriver("DELETE", url, Json(), ignored);
        }
    } close_session{session_url};

    const std::string page = server.base_url().toStdString() + "/families/s1/c1/2026-12-15";
    webdriver("POST", session_url + "/url", {{"url", page}}, error);
    ASSERT_TRUE(error.empty()) << error;
    // Navigation returns after the load event, which waits for the images; still, allow the
    // photo a moment on a busy machine.
    const Json script = {
        {"script",
         "return {text: document.body.innerText, images: Array.from(document.images).map("
         "i => ({src: i.src, complete: i.complete, width: i.naturalWidth, height: "
         "i.naturalHeight}))};"},
        {"args", Json::array()}};
    Json shown;
    for (int attempt = 0; attempt < 50; ++attempt) {
        shown = webdriver("POST", session_url + "/execute/sync", script, error);
        ASSERT_TRUE(shown.is_object()) << error;
        const Json& images = shown["images"];
        if (!images.empty() && images[0]["complete"] == true && images[0]["width"] != 0) break;
        QThread::msleep(100);
    }

    const Json screenshot = webdriver("GET", session_url + "/screenshot", Json(), error);
    ASSERT_TRUE(screenshot.is_string()) << error;
    const QString png_path =
        QDir(QCoreApplication::applicationDirPath()).filePath("families_page_screenshot.png");
    QFile png(png_path);
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(QByteArray::fromBase64(QByteArray::fromStdString(screenshot.get<std::string>())));
    png.close();
    std::printf("[families page] screenshot: %s\n", qPrintable(png_path));

    const std::string text = shown["text"].get<std::string>();
    for (const char* expected :
         {"Sunflower Class", "2026-12-15", "Ms. Rivera", "We built a tall block tower together.",
          "Painting & a garden walk", "Rice, vegetables and apple slices", "Mia Chen",
          "Counted the blocks up to twenty.", "Lunch: most", "Nap: 1 hr 30 min", "Poo: 1 time",
          "Leo Park", "Absent today."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not shown in:\n" << text;
    }
    const Json& images = shown["images"];
    ASSERT_EQ(images.size(), 1u) << images.dump();
    EXPECT_EQ(images[0]["complete"], true);
    EXPECT_EQ(images[0]["width"], 160);
    EXPECT_EQ(images[0]["height"], 120);
    EXPECT_EQ(images[0]["src"].get<std::string>().rfind(
                  "http://" + storage.host().toStdString() + "/v0/b/", 0),
              0u)
        << images[0]["src"];
}
