#pragma once
// Pages looked at as a family would: headless Chromium driven through chromedriver's W3C
// WebDriver interface, and small real photos drawn for the pages to show.
#include <QByteArray>
#include <QColor>
#include <QProcess>
#include <QString>
#include <string>

#include "utils/json_util.h"

namespace wh::test {

// Chromium and chromedriver from the system, or empty `missing()` with why they are absent.
struct BrowserPrograms {
    QString chromium;
    QString chromedriver;
    static BrowserPrograms find();
    QString missing() const;
};

// chromedriver on a free loopback port, stopped by its PID.
class ChromeDriver {
  public:
    // `home` keeps the browser's profile, configuration and cache out of the user's.
    ChromeDriver(const BrowserPrograms& programs, const QString& home);
    ~ChromeDriver();
    ChromeDriver(const ChromeDriver&) = delete;
    ChromeDriver& operator=(const ChromeDriver&) = delete;

    const std::string& error() const { return error_; }
    const BrowserPrograms& programs() const { return programs_; }
    const QString& home() const { return home_; }

    // One WebDriver command: the answer's "value", or null with the reason in `error`.
    Json command(const std::string& method, const std::string& path, const Json& body,
                 std::string& error) const;

  private:
    BrowserPrograms programs_;
    QString home_;
    QProcess process_;
    int port_ = 0;
    std::string error_;
};

// What a page shows: its text, and its images with source, load state and natural size.
struct PageView {
    std::string text;
    Json images = Json::array();
    bool all_images_loaded() const;
};

// One headless browser window (900×1300), closed with the object.
class BrowserSession {
  public:
    // `profile` names the session's own profile folder under the driver's home.
    BrowserSession(const ChromeDriver& driver, const QString& profile);
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& error() const { return error_; }

    // Navigates to `url` and reads the page until every image has loaded (or 10 s passed);
    // empty text with the reason in error() when the browser failed.
    PageView open(const std::string& url);
    // The window as a PNG, empty with the reason in error() on failure.
    QByteArray screenshot_png();

  private:
    const ChromeDriver& driver_;
    std::string path_;  // "/session/<id>"
    std::string error_;
};

// Saves a small real PNG photo of the given size: a sky of `sky`, a yellow sun and a green
// field. The path, or empty when it could not be written.
QString draw_test_photo(const QString& path, int width, int height, const QColor& sky);

}  // namespace wh::test
