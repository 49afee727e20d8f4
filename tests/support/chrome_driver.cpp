#include "support/chrome_driver.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "support/free_port.h"

namespace wh::test {

BrowserPrograms BrowserPrograms::find() {
    return {QStandardPaths::findExecutable(QStringLiteral("chromium")),
            QStandardPaths::findExecutable(QStringLiteral("chromedriver"))};
}

QString BrowserPrograms::missing() const {
    if (!chromium.isEmpty() && !chromedriver.isEmpty()) return {};
    return QStringLiteral(
        "chromium and chromium-driver are not installed (scripts/setup installs them)");
}

// ---- ChromeDriver ---------------------------------------------------------------------------

ChromeDriver::ChromeDriver(const BrowserPrograms& programs, const QString& home)
    : programs_(programs), home_(home) {
    // Set before start(), since QProcess hands the environment over at launch.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Started on a port picked here; on a busy machine another program may take that port
    // (chromedriver then serves IPv6 only, or not at all), so a start that cannot be reached on
    // 127.0.0.1 is tried again on another port.
    static const QRegularExpression started(QStringLiteral("started successfully on port (\\d+)"));
    QByteArray output;
    // Each attempt gets 30 seconds to print the started line and ends sooner when the process
    // dies. Output is cleared per attempt, so error_ quotes only the last one.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int port = free_loopback_port();
        output.clear();
        process_.start(programs.chromedriver, {QStringLiteral("--port=%1").arg(port)});
        QElapsedTimer timer;
        timer.start();
        bool announced = false;
        while (timer.elapsed() < 30000 && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(200);
            output += process_.readAll();
            if (started.match(QString::fromUtf8(output)).hasMatch()) {
                announced = true;
                break;
            }
        }
        if (announced && port != 0) {
            httplib::Client probe("127.0.0.1", port);
            probe.set_connection_timeout(5, 0);
            if (httplib::Result status = probe.Get("/status"); status && status->status == 200) {
                port_ = port;
                return;
            }
        }
        // The old process must be gone before the next round: QProcess refuses to start while it
        // is still running.
        process_.kill();
        process_.waitForFinished(5000);
    }
    error_ = "chromedriver did not start: " + output.toStdString();
}

ChromeDriver::~ChromeDriver() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

Json ChromeDriver::command(const std::string& method, const std::string& path, const Json& body,
                           std::string& error) const {
    // Cleared first, so an empty `error` afterwards means success. The returned null can't tell,
    // because navigation, for one, succeeds with a null value.
    error.clear();
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    httplib::Result result = method == "GET" ? client.Get(path)
                             : method == "DELETE"
                                 ? client.Delete(path)
                                 : client.Post(path, body.dump(), "application/json");
    if (!result) {
        error = method + " " + path + ": no answer";
        return nullptr;
    }
    // With exceptions off, a body that is not JSON becomes a discarded value, which fails
    // is_object() and is reported below.
    const Json answer = Json::parse(result->body, nullptr, false);
    if (result->status != 200 || !answer.is_object() || !answer.contains("value")) {
        error = method + " " + path + ": " + std::to_string(result->status) + " " +
                result->body.substr(0, 600);
        return nullptr;
    }
    return answer["value"];
}

// ---- PageView / BrowserSession --------------------------------------------------------------

bool PageView::all_images_loaded() const {
    // No images counts as not loaded, so open() spends all its rounds on a page without any and
    // then returns the text it read.
    if (images.empty()) return false;
    // A broken image is also `complete`, but its natural width is 0, so both are checked.
    for (const Json& image : images)
        if (image.value("complete", false) != true || image.value("width", 0) == 0) return false;
    return true;
}

BrowserSession::BrowserSession(const ChromeDriver& driver, const QString& profile)
    : driver_(driver) {
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions",
             {{"binary", driver.programs().chromium.toStdString()},
              {"args",
               {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=900,1300",
                "--user-data-dir=" + (driver.home() + "/" + profile).toStdString()}}}}}}}}};
    const Json created = driver_.command("POST", "/session", capabilities, error_);
    // path_ stays empty on failure; ok() is then false and the other methods return at once,
    // leaving this error in place.
    if (created.is_object() && created.contains("sessionId"))
        path_ = "/session/" + created["sessionId"].get<std::string>();
    else if (error_.empty())
        error_ = "no session: " + created.dump();
}

BrowserSession::~BrowserSession() {
    if (!ok()) return;
    std::string ignored;
    driver_.command("DELETE", path_, Json(), ignored);
}

PageView BrowserSession::open(const std::string& url) {
    PageView page;
    if (!ok()) return page;
    driver_.command("POST", path_ + "/url", {{"url", url}}, error_);
    if (!error_.empty()) return page;
    // Navigation returns after the load event, which waits for the images; still, allow them
    // a moment on a busy machine.
    const Json script = {
        {"script",
         "return {text: document.body.innerText, images: Array.from(document.images).map("
         "i => ({src: i.src, complete: i.complete, width: i.naturalWidth, height: "
         "i.naturalHeight}))};"},
        {"args", Json::array()}};
    // 100 pauses of 100 ms make up the 10 seconds, with the commands' own time on top. Each round
    // replaces text and images, so the last reading is returned; a failed script drops them both.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Json shown = driver_.command("POST", path_ + "/execute/sync", script, error_);
        if (!shown.is_object()) return {};
        page.text = shown["text"].get<std::string>();
        page.images = shown["images"];
        if (page.all_images_loaded()) break;
        QThread::msleep(100);
    }
    return page;
}

QByteArray BrowserSession::screenshot_png() {
    if (!ok()) return {};
    const Json shot = driver_.command("GET", path_ + "/screenshot", Json(), error_);
    if (!shot.is_string()) return {};
    return QByteArray::fromBase64(QByteArray::fromStdString(shot.get<std::string>()));
}

// ---- photos ---------------------------------------------------------------------------------

QString draw_test_photo(const QString& path, int width, int height, const QColor& sky) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(sky);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 210, 60));
    // A 400×300 photo gets its sun at (300, 75) with radius 50.
    painter.drawEllipse(QPoint(width * 3 / 4, height / 4), width / 8, width / 8);
    painter.setBrush(QColor(90, 170, 80));
    // The height is the remainder, not height / 3, so rounding leaves no gap: with 100 rows the
    // field starts at 66 and is 34 high.
    painter.drawRect(0, height * 2 / 3, width, height - height * 2 / 3);
    painter.end();
    return image.save(path, "PNG") ? path : QString();
}

}  // namespace wh::test
