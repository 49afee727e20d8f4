// Publishing from the real application as the families see it: the demo teacher signs in by
// typing and dictates the day's highlights (Space held on the guide panel while the test
// microphone speaks, the stand-in service transcribes and refines, Confirm writes the field),
// adds two photos through the editor's file dialog (the path typed into Qt's own dialog,
// Enter), publishes with Publish Report and answers the success box; headless Chromium then
// loads the families' page of the class and day, which must show the text and both photos,
// loaded from the Cloud Storage emulator. Then the demo admin publishes the same report from a
// second application (own data folder and display; as an account of the school it gets the
// teacher's photos), and the teacher's next publish must ask before replacing it; answering No
// keeps the admin's report for the families. Last the race itself: the teacher publishes
// again and chooses to replace the admin's report, the service holds that publish back while
// the admin publishes once more through the service's API, and the teacher's publish, naming a
// report that is no longer the latest, is refused: the families keep the admin's newest report.
#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include "platform/http.h"
#include "support/app_blackbox.h"
#include "support/chrome_driver.h"
#include "support/firebase_emulators.h"
#include "support/mic_test_support.h"
#include "support/report_service_control.h"
#include "utils/json_util.h"
#include "utils/texts.h"

namespace wh::test {
namespace {

const QString NEWER_PUBLISHED_QUESTION = QStringLiteral(
    "Another teacher or device published a newer report. Replace it with your current "
    "changes?\n\nChoose No to keep your draft and load the latest report for review.");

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

// Files downloaded as published media into an application's data folder.
int published_media_files(const QString& data_path) {
    int count = 0;
    QDirIterator files(data_path, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (files.fileInfo().absolutePath().endsWith(QLatin1String("/published-media"))) ++count;
    }
    return count;
}

class PublishBlackBoxTest : public AppBlackBoxTest {
  protected:
    // Dictates a field like a teacher: Next Step until the guide panel shows the step titled
    // `step`, then Space is held on the panel (which the Next Step click gave the keyboard)
    // while the test microphone speaks, and once the transcript is shown Confirm has it
    // refined into the field. `spoken_ms` is how long the key stays down.
    void dictate(AppInstance& app, const QString& step, const QString& transcript, int spoken_ms) {
        UiSnapshot s = app.wait_for(report_ready);
        ASSERT_TRUE(s.ok) << s.texts();
        const auto shows_step = [&](const UiSnapshot& snap) {
            return snap
                .find([&](const UiWidget& w) {
                    return w.text("class") == QLatin1String("QLabel") &&
                           w.text().startsWith(QLatin1String("Step ")) &&
                           w.text().endsWith(QStringLiteral(": ") + step);
                })
                .has_value();
        };
        const QString next = texts::get(texts::LABELS, "wizard_next_step");
        for (int clicks = 0; clicks < 10 && !shows_step(s); ++clicks) {
            const auto button = s.button(next);
            ASSERT_TRUE(button && button->enabled()) << s.texts();
            ASSERT_TRUE(app.click(*button));
            QThread::msleep(300);
            s = app.probe();
        }
        ASSERT_TRUE(shows_step(s))
            << "the guide panel never showed the step " << step.toStdString() << ":\n"
            << s.texts();
        s = app.wait_for(
            [](const UiSnapshot& snap) {
                return snap
                    .find([](const UiWidget& w) {
                        return w.text("class").endsWith(QLatin1String("GuidedWizardPanel")) &&
                               w.data.value("focus").toBool();
                    })
                    .has_value();
            },
            15000);
        ASSERT_TRUE(s.ok) << "the guide panel did not take the keyboard";
        ASSERT_TRUE(app.xdotool({"keydown", "space"}));
        const QString recording = texts::get(texts::LABELS, "wizard_stop_recording_release");
        s = app.wait_for([&](const UiSnapshot& snap) { return snap.button(recording).has_value(); },
                         15000);
        QThread::msleep(static_cast<unsigned long>(spoken_ms));
        ASSERT_TRUE(app.xdotool({"keyup", "space"}));
        ASSERT_TRUE(s.ok) << "holding Space did not start recording:\n" << app.probe().texts();
        s = app.wait_for([&](const UiSnapshot& snap) {
            return snap
                .find([&](const UiWidget& w) {
                    return w.text("class") == QLatin1String("QPlainTextEdit") &&
                           w.text().trimmed() == transcript;
                })
                .has_value();
        });
        ASSERT_TRUE(s.ok) << "the transcript was not shown:\n"
                          << app.probe().texts() << "\nlog:\n"
                          << app.log_text().right(3000).toStdString();
        const auto confirm = s.button(texts::get(texts::LABELS, "wizard_confirm"));
        ASSERT_TRUE(confirm && confirm->enabled()) << s.texts();
        ASSERT_TRUE(app.click(*confirm));
        s = app.wait_for([&](const UiSnapshot& snap) {
            const auto field = highlights_field(snap);
            return report_ready(snap) && field && field->text() == transcript;
        });
        ASSERT_TRUE(s.ok) << "the dictated text did not reach the field:\n"
                          << app.probe().texts() << "\nlog:\n"
                          << app.log_text().right(3000).toStdString();
    }

    // Adds one file through the editor's "Upload Image/Video" and Qt's own file dialog: the
    // absolute path typed into the file name field, then Enter.
    void add_photo(AppInstance& app, const QString& path, const QStringList& files_after) {
        UiSnapshot s = app.wait_for(report_ready);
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
};

TEST_F(PublishBlackBoxTest,
       DictatedAndPublishedWithTwoPhotosAsFamiliesSeeItThenANewerPublishIsGuarded) {
    if (!tools_missing().isEmpty()) GTEST_SKIP() << tools_missing().toStdString();
    const auto browser = BrowserPrograms::find();
    if (!browser.missing().isEmpty()) GTEST_SKIP() << browser.missing().toStdString();
    ASSERT_TRUE(QFileInfo::exists(test_mic_plugin_path())) << "build the test microphone first";

    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString sunny =
        draw_test_photo(files.filePath("sunnyfield.png"), 160, 120, {135, 200, 245});
    const QString dusk =
        draw_test_photo(files.filePath("duskgarden.png"), 96, 144, {240, 150, 110});
    ASSERT_FALSE(sunny.isEmpty() || dusk.isEmpty());

    // The applications started from here hear the spoken sentence through the test microphone
    // (the private ALSA configuration reaches them through the environment); the stand-in
    // service transcribes any speech it receives as the sentence.
    const QString teacher_text = QStringLiteral("We planted sunflower seeds and sang together");
    SpeechFiles speech(teacher_text, 2.0);
    ASSERT_TRUE(speech.ok()) << speech.error().toStdString();
    MicConfig microphone(QStringLiteral("pcm.!default ") +
                         MicConfig::plugin(QStringLiteral("infile \"%1\"").arg(speech.raw())));
    ASSERT_TRUE(devserver_->configure({{"transcription_text", teacher_text.toStdString()}}));

    // ---- the teacher dictates, adds two photos and publishes -----------------------------
    auto teacher_app = make_app(display());
    QString error;
    UiSnapshot s = start_signed_in(*teacher_app, QStringLiteral("teacher"), &error);
    ASSERT_TRUE(s.ok) << error.toStdString();
    const qint64 speech_ms = QFileInfo(speech.raw()).size() / 4 * 1000 / 44100;
    dictate(*teacher_app, QStringLiteral("Classroom Highlights"), teacher_text,
            static_cast<int>(speech_ms));
    if (HasFatalFailure()) return;
    // What the service heard: one take, as long as the key was held (the whole sentence).
    const Json takes = devserver_->received("POST", "/v1/audio/transcriptions");
    ASSERT_EQ(takes.size(), 1u);
    const qint64 wav_bytes =
        QByteArray::fromBase64(QByteArray::fromStdString(
                                   takes[0]["form"]["file"]["content_base64"].get<std::string>()))
            .size();
    EXPECT_GE((wav_bytes - 44) / 2 * 1000 / 44100, speech_ms - 500) << wav_bytes << " bytes";

    add_photo(*teacher_app, sunny, {sunny});
    if (HasFatalFailure()) return;
    add_photo(*teacher_app, dusk, {sunny, dusk});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(publish_from_toolbar(*teacher_app, &error)) << error.toStdString();

    // ---- the families' page in headless Chromium -----------------------------------------
    const QJsonObject sunflower = demo_class(QStringLiteral("sunflower"));
    const QString school_id = demo_.value("school").toObject().value("id").toString();
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    const std::string page_url =
        QStringLiteral("%1/families/%2/%3/%4")
            .arg(devserver_->base_url(), school_id, sunflower.value("id").toString(), date)
            .toStdString();
    QTemporaryDir browser_home;
    ChromeDriver driver(browser, browser_home.path());
    ASSERT_TRUE(driver.error().empty()) << driver.error();
    PageView page;
    {
        BrowserSession window(driver, QStringLiteral("profile-1"));
        page = window.open(page_url);
        ASSERT_TRUE(window.error().empty()) << window.error();
    }
    EXPECT_NE(page.text.find(teacher_text.toStdString()), std::string::npos) << page.text;
    EXPECT_NE(page.text.find(sunflower.value("name").toString().toStdString()), std::string::npos)
        << page.text;
    EXPECT_NE(page.text.find(date.toStdString()), std::string::npos) << page.text;
    ASSERT_EQ(page.images.size(), 2u) << page.images.dump();
    EXPECT_TRUE(page.all_images_loaded()) << page.images.dump();
    std::vector<std::pair<int, int>> sizes;
    for (const Json& image : page.images) {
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
        s = start_signed_in(*admin_app, QStringLiteral("admin"), &error);
        ASSERT_TRUE(s.ok) << error.toStdString();
        // The admin sees the whole school: choose the teacher's class when another is shown.
        const QString class_name = sunflower.value("name").toString();
        s = admin_app->wait_for([&](const UiSnapshot& snap) {
            return report_ready(snap) && snap.combo_with(class_name).has_value();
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
            const auto field = highlights_field(snap);
            return report_ready(snap) && field && field->text() == teacher_text;
        });
        ASSERT_TRUE(s.ok) << "the admin's window does not show the teacher's published report:\n"
                          << admin_app->probe().texts() << "\n"
                          << admin_app->probe().combos();
        // An account of the school: the service gave it the teacher's two photos.
        EXPECT_EQ(published_media_files(admin_app->data_path()), 2)
            << admin_app->log_text().right(3000).toStdString();
        ASSERT_TRUE(type_highlights(*admin_app,
                                    QStringLiteral("The director added the garden visit"), &error))
            << error.toStdString();
        ASSERT_TRUE(publish_from_toolbar(*admin_app, &error)) << error.toStdString();
        EXPECT_EQ(admin_app->stop(), 0);
    }

    // ---- the teacher's next publish asks first; No keeps the admin's report --------------
    ASSERT_TRUE(
        type_highlights(*teacher_app, teacher_text + QStringLiteral(" after lunch"), &error))
        << error.toStdString();
    s = teacher_app->wait_for(report_ready);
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
        const auto field = highlights_field(snap);
        return report_ready(snap) && field &&
               field->text().endsWith(QStringLiteral(" after lunch"));
    });
    EXPECT_TRUE(s.ok) << "the teacher's unpublished edit is gone:\n"
                      << teacher_app->probe().texts();

    {
        BrowserSession window(driver, QStringLiteral("profile-2"));
        page = window.open(page_url);
        ASSERT_TRUE(window.error().empty()) << window.error();
    }
    EXPECT_NE(page.text.find("The director added the garden visit"), std::string::npos)
        << page.text;
    EXPECT_EQ(page.text.find("after lunch"), std::string::npos) << page.text;

    // ---- the race: the admin publishes while the teacher's publish is on its way ---------
    const QString sync_path = QStringLiteral("/portal/api/report/sync");
    ASSERT_TRUE(devserver_->queue_delay(QStringLiteral("POST"), sync_path, 8000));
    const std::size_t syncs_before = devserver_->received(QStringLiteral("POST"), sync_path).size();
    s = teacher_app->wait_for(report_ready);
    ASSERT_TRUE(s.ok) << teacher_app->probe().texts();
    ASSERT_TRUE(teacher_app->click(*s.named(QStringLiteral("upload_mobile_btn"))));
    s = teacher_app->wait_for([](const UiSnapshot& snap) {
        return shows_text(snap, NEWER_PUBLISHED_QUESTION) && snap.button(QStringLiteral("&Yes"));
    });
    ASSERT_TRUE(s.ok) << "the teacher was not asked again:\n" << teacher_app->probe().texts();
    ASSERT_TRUE(teacher_app->click(*s.button(QStringLiteral("&Yes"))));
    for (int waited = 0;
         devserver_->received(QStringLiteral("POST"), sync_path).size() == syncs_before &&
         waited < 60000;
         waited += 100)
        QThread::msleep(100);
    ASSERT_GT(devserver_->received(QStringLiteral("POST"), sync_path).size(), syncs_before)
        << "the teacher's publish never reached the service:\n"
        << teacher_app->probe().texts();
    const QString director_note = QStringLiteral("The director's note published in between");
    ASSERT_TRUE(publish_directly(demo_account(QStringLiteral("admin")),
                                 sunflower.value("id").toString(), date, director_note, &error))
        << error.toStdString();
    const QString refused = texts::fill(
        texts::BODY, "mobile_upload_failed",
        {{"err", QStringLiteral("This report was changed elsewhere. Reload it and try again.")}});
    s = teacher_app->wait_for([&](const UiSnapshot& snap) { return shows_text(snap, refused); });
    ASSERT_TRUE(s.ok) << "the teacher's publish was not refused:\n"
                      << teacher_app->probe().texts() << "\nlog:\n"
                      << teacher_app->log_text().right(3000).toStdString();
    ASSERT_TRUE(teacher_app->xdotool({"key", "Return"}));
    s = teacher_app->wait_for([&](const UiSnapshot& snap) {
        const auto field = highlights_field(snap);
        return report_ready(snap) && field &&
               field->text().endsWith(QStringLiteral(" after lunch"));
    });
    EXPECT_TRUE(s.ok) << "the teacher's unpublished edit is gone:\n"
                      << teacher_app->probe().texts();

    const std::string scope_key = QStringLiteral("%1|%2|%3")
                                      .arg(school_id, sunflower.value("id").toString(), date)
                                      .toStdString();
    EXPECT_EQ(report_records(*devserver_)["published"][scope_key]["classroomHighlights"],
              director_note.toStdString());
    {
        BrowserSession window(driver, QStringLiteral("profile-3"));
        page = window.open(page_url);
        ASSERT_TRUE(window.error().empty()) << window.error();
    }
    EXPECT_NE(page.text.find(director_note.toStdString()), std::string::npos) << page.text;
    EXPECT_EQ(page.text.find("after lunch"), std::string::npos) << page.text;
    EXPECT_EQ(teacher_app->stop(), 0);
}

}  // namespace
}  // namespace wh::test
