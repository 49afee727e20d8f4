// Publishing from the real application as the families see it: the demo teacher signs in by
// typing, types the day's highlights, adds two photos through the editor's file dialog (the
// path typed into Qt's own dialog, Enter), publishes with Publish Report and answers the
// success box; headless Chromium (chromedriver's W3C WebDriver interface) then loads the
// families' page of the class and day, which must show the text and both photos, loaded from
// the Cloud Storage emulator. Then the demo admin publishes the same report from a second
// application (own data folder and display), and the teacher's next publish must ask before
// replacing it; answering No keeps the admin's report for the families.
#include <httplib.h>

#include <QColor>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <cstdio>

#include "support/app_blackbox.h"
#include "support/eventually.h"
#include "support/firebase_emulators.h"
#include "utils/json_util.h"
#include "utils/texts.h"

namespace wh::test {
namespace {

const QString HIGHLIGHTS_PLACEHOLDER =
    QStringLiteral("Please describe the class's overall highlights and comments today...");
const QString NOT_PUBLISHED = QStringLiteral("Not published yet");
const QString NEWER_PUBLISHED_QUESTION = QStringLiteral(
    "Another teacher or device published a newer report. Replace it with your current "
    "changes?\n\nChoose No to keep your draft and load the latest report for review.");

QString published_label(const UiSnapshot& s) {
    const auto label = s.named(QStringLiteral("report_updated_label"));
    return label ? label->text() : QString();
}

std::optional<UiWidget> highlights(const UiSnapshot& s) {
    const auto field = s.text_edit(HIGHLIGHTS_PLACEHOLDER);
    if (!field || !field->enabled()) return std::nullopt;
    return field;
}

bool loaded(const UiSnapshot& s) {
    const QString published = published_label(s);
    return s.active_modal.isEmpty() && highlights(s).has_value() && !published.isEmpty() &&
           !published.startsWith(QStringLiteral("Loading"));
}

bool shows_text(const UiSnapshot& s, const QString& text) {
    return s.find([&](const UiWidget& w) { return w.text() == text; }).has_value();
}

// How many rows of the window's lists name one of `files` (the classroom moments list shows
// the added files by name).
int media_rows(const UiSnapshot& s, const QStringList& files) {
    int count = 0;
    for (const UiWidget& w : s.widgets) {
        if (w.text("window") == QLatin1String("QFileDialog")) continue;
        for (const auto& row : w.data.value("rows").toArray())
            for (const QString& file : files)
                if (row.toObject().value("text").toString().contains(QFileInfo(file).fileName()))
                    ++count;
    }
    return count;
}

// A small real PNG photo of the given size and sky colour, with a sun.
QString draw_photo(const QString& path, int width, int height, const QColor& sky) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(sky);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 210, 60));
    painter.drawEllipse(QPoint(width * 3 / 4, height / 4), width / 8, width / 8);
    painter.setBrush(QColor(90, 170, 80));
    painter.drawRect(0, height * 2 / 3, width, height / 3);
    painter.end();
    return image.save(path, "PNG") ? path : QString();
}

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
                port_ = match.captured(1).toInt();
                return;
            }
        }
        error_ = "chromedriver did not start: " + output.toStdString();
    }
    ~ChromeDriver() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int port() const { return port_; }
    const std::string& error() const { return error_; }

    // One WebDriver command: the answer's "value", or null with the reason in `error`.
    Json command(const std::string& method, const std::string& path, const Json& body,
                 std::string& error) const {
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
        const Json answer = Json::parse(result->body, nullptr, false);
        if (result->status != 200 || !answer.is_object() || !answer.contains("value")) {
            error = method + " " + path + ": " + std::to_string(result->status) + " " +
                    result->body.substr(0, 600);
            return nullptr;
        }
        return answer["value"];
    }

  private:
    QProcess process_;
    int port_ = 0;
    std::string error_;
};

// What the families' page shows in headless Chromium: its text and its images.
struct FamiliesPage {
    std::string text;
    Json images = Json::array();
};

class PublishBlackBoxTest : public AppBlackBoxTest {
  protected:
    // Opens the page in a fresh browser session and waits until every image has loaded (or
    // 10 s have passed).
    FamiliesPage load_families_page(const ChromeDriver& driver, const QString& chromium,
                                    const QString& url, const QString& profile) {
        FamiliesPage page;
        std::string error;
        const Json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"browserName", "chrome"},
                {"goog:chromeOptions",
                 {{"binary", chromium.toStdString()},
                  {"args",
                   {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=900,1300", "--user-data-dir=" + profile.toStdString()}}}}}}}}};
        const Json created = driver.command("POST", "/session", capabilities, error);
        EXPECT_TRUE(created.is_object()) << error;
        if (!created.is_object()) return page;
        const std::string session = "/session/" + created["sessionId"].get<std::string>();
        driver.command("POST", session + "/url", {{"url", url.toStdString()}}, error);
        EXPECT_TRUE(error.empty()) << error;
        const Json script = {
            {"script",
             "return {text: document.body.innerText, images: Array.from(document.images).map("
             "i => ({src: i.src, complete: i.complete, width: i.naturalWidth, height: "
             "i.naturalHeight}))};"},
            {"args", Json::array()}};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const Json shown = driver.command("POST", session + "/execute/sync", script, error);
            if (!shown.is_object()) break;
            page.text = shown["text"].get<std::string>();
            page.images = shown["images"];
            bool all_loaded = !page.images.empty();
            for (const Json& image : page.images)
                all_loaded = all_loaded && image["complete"] == true && image["width"] != 0;
            if (all_loaded) break;
            QThread::msleep(100);
        }
        EXPECT_TRUE(error.empty()) << error;
        driver.command("DELETE", session, Json(), error);
        return page;
    }

    // Adds one file through the editor's "Upload Image/Video" and Qt's own file dialog: the
    // absolute path typed into the file name field, then Enter.
    void add_photo(AppInstance& app, const QString& path, const QStringList& files_after) {
        UiSnapshot s = app.wait_for(loaded);
        ASSERT_TRUE(s.ok) << s.texts();
        const auto upload = s.button(texts::get(texts::LABELS, "editor_upload_media"));
        ASSERT_TRUE(upload && upload->enabled()) << s.texts();
        ASSERT_TRUE(app.click(*upload));
        s = app.wait_for(
            [](const UiSnapshot& snap) {
                const auto name = snap.named(QStringLiteral("fileNameEdit"));
                return name && name->data.value("focus").toBool();
            },
            20000);
        ASSERT_TRUE(s.ok) << "no file dialog with a focused file name field:\n"
                          << app.probe().texts();
        ASSERT_TRUE(app.xdotool({"type", "--delay", "20", path}));
        s = app.wait_for(
            [&](const UiSnapshot& snap) {
                const auto name = snap.named(QStringLiteral("fileNameEdit"));
                return name && name->text() == path;
            },
            15000);
        ASSERT_TRUE(s.ok) << "the typed path did not reach the file dialog:\n"
                          << app.probe().texts();
        // Enter may first close the name completer's popup; press again while the dialog stays.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(app.xdotool({"key", "Return"}));
            s = app.wait_for(
                [&](const UiSnapshot& snap) {
                    return !snap.named(QStringLiteral("fileNameEdit")) &&
                           media_rows(snap, files_after) == files_after.size();
                },
                5000);
            if (s.ok) break;
        }
        ASSERT_TRUE(s.ok) << "the photo did not reach the classroom moments list:\n"
                          << app.probe().texts();
    }

    // Clicks Publish Report and waits for the success box, which Enter answers.
    void publish_successfully(AppInstance& app) {
        UiSnapshot s = app.wait_for(loaded);
        ASSERT_TRUE(s.ok) << s.texts();
        const auto publish = s.named(QStringLiteral("upload_mobile_btn"));
        ASSERT_TRUE(publish && publish->enabled()) << s.texts();
        ASSERT_TRUE(app.click(*publish));
        const QString success = texts::get(texts::BODY, "mobile_upload_success");
        s = app.wait_for([&](const UiSnapshot& snap) { return shows_text(snap, success); });
        ASSERT_TRUE(s.ok) << "publishing did not succeed:\n"
                          << app.probe().texts() << "\nlog:\n"
                          << app.log_text().right(3000).toStdString();
        ASSERT_TRUE(app.xdotool({"key", "Return"}));
        s = app.wait_for([&](const UiSnapshot& snap) {
            return loaded(snap) && published_label(snap) != NOT_PUBLISHED;
        });
        ASSERT_TRUE(s.ok) << "the window did not come back after publishing:\n"
                          << app.probe().texts();
    }

    void type_highlights(AppInstance& app, const QString& text) {
        UiSnapshot s = app.wait_for(loaded);
        ASSERT_TRUE(s.ok) << s.texts();
        ASSERT_TRUE(app.type_into(*highlights(s), text));
        s = app.wait_for(
            [&](const UiSnapshot& snap) {
                const auto field = highlights(snap);
                return field && field->text() == text;
            },
            15000);
        ASSERT_TRUE(s.ok) << "the typed text did not reach the field:\n" << app.probe().texts();
    }
};

TEST_F(PublishBlackBoxTest, PublishedWithTwoPhotosAsFamiliesSeeItThenANewerPublishIsGuarded) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    const QString chromium = QStandardPaths::findExecutable("chromium");
    const QString chromedriver = QStandardPaths::findExecutable("chromedriver");
    if (chromium.isEmpty() || chromedriver.isEmpty())
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/setup installs "
                        "them)";

    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString sunny = draw_photo(files.filePath("sunnyfield.png"), 160, 120, {135, 200, 245});
    const QString dusk = draw_photo(files.filePath("duskgarden.png"), 96, 144, {240, 150, 110});
    ASSERT_FALSE(sunny.isEmpty() || dusk.isEmpty());

    // ---- the teacher publishes a report with two photos ----------------------------------
    auto teacher_app = make_app(display());
    ASSERT_TRUE(teacher_app->ready());
    QString error;
    ASSERT_TRUE(teacher_app->start(&error)) << error.toStdString();
    ASSERT_TRUE(sign_in_typed(*teacher_app, demo_account(QStringLiteral("teacher")), &error))
        << error.toStdString();
    UiSnapshot s = teacher_app->wait_for(
        [](const UiSnapshot& snap) { return !published_label(snap).isEmpty(); }, 20000);
    if (!s.ok)
        GTEST_SKIP() << "the window has no report workspace controller (no publish state "
                        "after signing in)";
    s = teacher_app->wait_for(loaded);
    ASSERT_TRUE(s.ok) << "the report never became editable:\n" << s.texts();

    const QString teacher_text = QStringLiteral("We planted sunflower seeds and sang together");
    type_highlights(*teacher_app, teacher_text);
    if (HasFatalFailure()) return;
    add_photo(*teacher_app, sunny, {sunny});
    if (HasFatalFailure()) return;
    add_photo(*teacher_app, dusk, {sunny, dusk});
    if (HasFatalFailure()) return;
    publish_successfully(*teacher_app);
    if (HasFatalFailure()) return;

    // ---- the families' page in headless Chromium -----------------------------------------
    const QJsonObject sunflower = demo_class(QStringLiteral("sunflower"));
    const QString school_id = demo_.value("school").toObject().value("id").toString();
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    const QString page_url =
        QStringLiteral("%1/families/%2/%3/%4")
            .arg(devserver_->base_url(), school_id, sunflower.value("id").toString(), date);
    QTemporaryDir browser_home;
    ChromeDriver driver(chromedriver, browser_home.path());
    ASSERT_TRUE(driver.error().empty()) << driver.error();
    FamiliesPage page =
        load_families_page(driver, chromium, page_url, browser_home.filePath("profile-1"));
    EXPECT_NE(page.text.find(teacher_text.toStdString()), std::string::npos) << page.text;
    EXPECT_NE(page.text.find(sunflower.value("name").toString().toStdString()), std::string::npos)
        << page.text;
    EXPECT_NE(page.text.find(date.toStdString()), std::string::npos) << page.text;
    ASSERT_EQ(page.images.size(), 2u) << page.images.dump();
    std::vector<std::pair<int, int>> sizes;
    for (const Json& image : page.images) {
        EXPECT_EQ(image["complete"], true) << image.dump();
        EXPECT_EQ(image["src"].get<std::string>().rfind(
                      "http://" + emulators().storage_host().toStdString() + "/v0/b/", 0),
                  0u)
            << image.dump();
        sizes.emplace_back(image["width"].get<int>(), image["height"].get<int>());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{96, 144}, {160, 120}}))
        << page.images.dump();

    // ---- the admin publishes in between from another computer ----------------------------
    VirtualDisplay admin_display;
    ASSERT_TRUE(admin_display.start(&error)) << error.toStdString();
    {
        auto admin_app = make_app(admin_display);
        ASSERT_TRUE(admin_app->ready());
        ASSERT_TRUE(admin_app->start(&error)) << error.toStdString();
        ASSERT_TRUE(sign_in_typed(*admin_app, demo_account(QStringLiteral("admin")), &error))
            << error.toStdString();
        // The admin sees the whole school: choose the teacher's class when another is shown.
        const QString class_name = sunflower.value("name").toString();
        s = admin_app->wait_for([&](const UiSnapshot& snap) {
            return loaded(snap) && snap.combo_with(class_name).has_value();
        });
        ASSERT_TRUE(s.ok) << "the admin's class selector does not offer the class:\n"
                          << admin_app->probe().combos();
        const auto class_combo = *s.combo_with(class_name);
        if (class_combo.text("current_text") != class_name) {
            const int from =
                static_cast<int>(class_combo.items().indexOf(class_combo.text("current_text")));
            const int to = static_cast<int>(class_combo.items().indexOf(class_name));
            ASSERT_TRUE(admin_app->click(class_combo));
            QThread::msleep(500);  // the popup opens
            for (int i = from; i != to; i += (to > from ? 1 : -1))
                ASSERT_TRUE(admin_app->xdotool({"key", to > from ? "Down" : "Up"}));
            ASSERT_TRUE(admin_app->xdotool({"key", "Return"}));
            // Switching classes asks before clearing the children of the report on screen.
            s = admin_app->wait_for(
                [](const UiSnapshot& snap) {
                    return snap.active_modal == QLatin1String("QMessageBox") &&
                           snap.button(QStringLiteral("&Yes"));
                },
                20000);
            ASSERT_TRUE(s.ok) << "no question before switching classes:\n"
                              << admin_app->probe().texts();
            ASSERT_TRUE(admin_app->click(*s.button(QStringLiteral("&Yes"))));
        }
        s = admin_app->wait_for([&](const UiSnapshot& snap) {
            const auto field = highlights(snap);
            return loaded(snap) && field && field->text() == teacher_text;
        });
        ASSERT_TRUE(s.ok) << "the admin's window does not show the teacher's published report:\n"
                          << admin_app->probe().texts() << "\n"
                          << admin_app->probe().combos();
        type_highlights(*admin_app, QStringLiteral("The director added the garden visit"));
        if (HasFatalFailure()) return;
        publish_successfully(*admin_app);
        if (HasFatalFailure()) return;
        EXPECT_EQ(admin_app->stop(), 0);
    }

    // ---- the teacher's next publish asks first; No keeps the admin's report --------------
    type_highlights(*teacher_app, teacher_text + QStringLiteral(" after lunch"));
    if (HasFatalFailure()) return;
    s = teacher_app->wait_for(loaded);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(teacher_app->click(*s.named(QStringLiteral("upload_mobile_btn"))));
    s = teacher_app->wait_for(
        [](const UiSnapshot& snap) { return shows_text(snap, NEWER_PUBLISHED_QUESTION); });
    ASSERT_TRUE(s.ok) << "the teacher was not asked before replacing the newer report:\n"
                      << teacher_app->probe().texts();
    ASSERT_TRUE(teacher_app->xdotool({"key", "Return"}));  // No is the default
    const QString cancelled = texts::fill(
        texts::BODY, "mobile_upload_failed",
        {{"err", QStringLiteral("Publishing cancelled. Your changes are saved; use Load latest "
                                "published to review.")}});
    s = teacher_app->wait_for([&](const UiSnapshot& snap) { return shows_text(snap, cancelled); });
    ASSERT_TRUE(s.ok) << "no cancellation warning:\n" << teacher_app->probe().texts();
    ASSERT_TRUE(teacher_app->xdotool({"key", "Return"}));
    s = teacher_app->wait_for([&](const UiSnapshot& snap) {
        const auto field = highlights(snap);
        return loaded(snap) && field && field->text().endsWith(QStringLiteral(" after lunch"));
    });
    EXPECT_TRUE(s.ok) << "the teacher's unpublished edit is gone:\n"
                      << teacher_app->probe().texts();

    page = load_families_page(driver, chromium, page_url, browser_home.filePath("profile-2"));
    EXPECT_NE(page.text.find("The director added the garden visit"), std::string::npos)
        << page.text;
    EXPECT_EQ(page.text.find("after lunch"), std::string::npos) << page.text;
    EXPECT_EQ(teacher_app->stop(), 0);
}

}  // namespace
}  // namespace wh::test
