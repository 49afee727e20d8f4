// The families' page in a real browser: a report with a photo is published through the report
// client to the devserver (media in the Cloud Storage emulator), then headless Chromium,
// driven through chromedriver's W3C WebDriver interface, loads the page. The published texts
// must be shown and the photo must have loaded. A screenshot is kept beside the test program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/chrome_driver.h"
#include "support/devserver_process.h"
#include "support/firebase_emulators.h"
#include "support/report_service_control.h"
#include "support/temp_data_dir.h"
#include "workspace/report_api.h"

using wh::Json;
using namespace wh::workspace;

namespace {

// School, class and date of the report. The same three values appear in the seeded data and in the
// page address opened later, so change them together.
const Scope kScope{"s1", "c1", "2026-12-15"};

}  // namespace

TEST(FamiliesPageBrowser, PublishedReportWithPhotoIsShownInChromium) {
    const auto browser = wh::test::BrowserPrograms::find();
    // A machine without the browser programs skips the test instead of failing it.
    if (!browser.missing().isEmpty()) GTEST_SKIP() << browser.missing().toStdString();

    wh::test::StorageEmulator& storage = wh::test::StorageEmulator::shared();
    ASSERT_TRUE(storage.ok()) << storage.error().toStdString();
    // The environment is prepared before the server object is created, because a process takes its
    // variables when it starts and does not see later changes.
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
    // The size of 160 by 120 is checked again at the end, in the loaded page.
    const QString photo =
        wh::test::draw_test_photo(files.filePath("sunny-field.png"), 160, 120, {135, 200, 245});
    ASSERT_FALSE(photo.isEmpty());
    // Uploading only yields an id; the photo becomes part of the report when the id is put into
    // the record below.
    const QString media_id = api.upload_media(photo, kScope);

    Json record = api.load(kScope);
    // No report has been saved yet, so the two child entries come from the seeded roster. The size
    // is asserted before the first entry is indexed.
    ASSERT_EQ(record["children"].size(), 2u);
    record["reportTeacher"] = "Ms. Rivera";
    record["classroomHighlights"] = "We built a tall block tower together.";
    record["todayActivities"] = "Painting & a garden walk";
    record["lunchSnack"] = "Rice, vegetables and apple slices";
    // Links the uploaded photo to the report. Without this id the page would have no image to
    // show.
    record["classroomMomentsMediaIds"] = Json::array({media_id.toStdString()});
    record["children"][0]["learningHighlights"] = "Counted the blocks up to twenty.";
    record["children"][0]["careLunchAmount"] = "most";
    record["children"][0]["careNapDuration"] = "1 hr 30 min";
    record["children"][0]["carePooCount"] = "1 time";
    // Leo Park (k2) is marked absent, which accounts for "Absent today." among the expected texts,
    // while the first entry gets the care details.
    record["absentChildIds"] = Json::array({"k2"});
    api.publish(record);

    // ---- load the page in headless Chromium ----
    QTemporaryDir browser_home;
    // Declared after its home folder and before the window. Locals are destroyed in reverse order,
    // so the window goes first, then the driver, and the folder is removed last.
    wh::test::ChromeDriver driver(browser, browser_home.path());
    ASSERT_TRUE(driver.error().empty()) << driver.error();
    wh::test::BrowserSession window(driver, "profile");
    ASSERT_TRUE(window.ok()) << window.error();
    const wh::test::PageView shown =
        window.open(server.base_url().toStdString() + "/families/s1/c1/2026-12-15");
    // Checked before the page's content, so a failed load is reported as such and not as a list of
    // missing texts.
    ASSERT_TRUE(window.error().empty()) << window.error();

    const QByteArray screenshot = window.screenshot_png();
    ASSERT_FALSE(screenshot.isEmpty()) << window.error();
    // Written beside the test program because the temporary folders are deleted when the test
    // ends.
    const QString png_path =
        QDir(QCoreApplication::applicationDirPath()).filePath("families_page_screenshot.png");
    QFile png(png_path);
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write(screenshot);
    png.close();
    std::printf("[families page] screenshot: %s\n", qPrintable(png_path));

    const std::string& text = shown.text;
    // Some strings are entered values and others are built by the page: careLunchAmount "most"
    // must appear as "Lunch: most". The activities text contains a plain ampersand, which must
    // reach the reader as "&" and not as an escaped entity.
    for (const char* expected :
         {"Sunflower Class", "2026-12-15", "Ms. Rivera", "We built a tall block tower together.",
          "Painting & a garden walk", "Rice, vegetables and apple slices", "Mia Chen",
          "Counted the blocks up to twenty.", "Lunch: most", "Nap: 1 hr 30 min", "Poo: 1 time",
          "Leo Park", "Absent today."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not shown in:\n" << text;
    }
    const Json& images = shown.images;
    // Exactly one image is expected, and the assertion stops the test before images[0] is read
    // from an empty list.
    ASSERT_EQ(images.size(), 1u) << images.dump();
    EXPECT_EQ(images[0]["complete"], true);
    // Browsers can report an image as complete even after its load failed, so the drawn photo's
    // dimensions are the stronger evidence that it arrived.
    EXPECT_EQ(images[0]["width"], 160);
    EXPECT_EQ(images[0]["height"], 120);
    // rfind with position 0 can only match at the very start, so a result of 0 means the address
    // begins with the storage emulator's host; a match further along would not count.
    EXPECT_EQ(images[0]["src"].get<std::string>().rfind(
                  "http://" + storage.host().toStdString() + "/v0/b/", 0),
              0u)
        << images[0]["src"];
}
