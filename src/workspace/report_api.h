#pragma once
// Client of the school's report service (<origin>/portal/api): the published report, the
// teacher's private draft, publishing, new children, and media transfer. Service calls may run
// at the same time; each reads the session's tokens under the client's lock, renews them once
// on a first 401 (unless another call renewed them meanwhile), and raises ReportApiError with
// the service's message on a refusal. Calls block; the workspace makes them off the GUI thread.
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "accounts/teacher_session.h"
#include "platform/http.h"
#include "utils/json_util.h"
#include "workspace/report_mapping.h"

namespace wh::workspace {

inline constexpr std::chrono::seconds REPORT_API_TIMEOUT{45};
inline constexpr qint64 MAX_MEDIA_BYTES = 104857600;  // 100 MB
inline constexpr const char* REPORT_API_URL_ENV = "WRENHOLLOW_REPORT_API_URL";
inline constexpr const char* REPORT_API_URL_ENTRY = "report_api_base_url";
inline constexpr const char* STORAGE_EMULATOR_ENV = "FIREBASE_STORAGE_EMULATOR_HOST";

// The service refused a request (or the client cannot make one). `status` is the HTTP
// status (0 when none), `code` the service's code (empty when none).
class ReportApiError : public std::runtime_error {
  public:
    ReportApiError(const QString& message, long status = 0, const QString& code = QString());
    const QString& message() const { return message_; }
    long status() const { return status_; }
    const QString& code() const { return code_; }

  private:
    QString message_;
    long status_;
    QString code_;
};

// No answer from the service or a storage host (network failure, time-out), a failed token
// renewal, an answer that is not JSON, or a local file that cannot be read.
class ReportTransferError : public std::runtime_error {
  public:
    explicit ReportTransferError(const QString& message, bool timed_out = false)
        : std::runtime_error(message.toStdString()), message_(message), timed_out_(timed_out) {}
    const QString& message() const { return message_; }
    bool timed_out() const { return timed_out_; }

  private:
    QString message_;
    bool timed_out_;
};

inline const QString REPORT_API_NOT_CONFIGURED_MESSAGE =
    QStringLiteral("The report service is not configured for this installation.");
// The configured address would send the sign-in token unencrypted.
inline const QString REPORT_API_INSECURE_MESSAGE = QStringLiteral(
    "The report service address is not secure: it must start with https://. Ask your "
    "school's IT support to correct it.");
inline const QString RECONNECT_MESSAGE = QStringLiteral("Please sign in again to reconnect.");
inline const QString MEDIA_SIZE_MESSAGE =
    QStringLiteral("Each photo or video must be between 1 byte and 100 MB.");

// WRENHOLLOW_REPORT_API_URL, else report_api_base_url of configs/config_deployment.json,
// trimmed and without a trailing "/"; absent when neither is set.
std::optional<QString> configured_report_api_base_url();

// The form query of a scope: schoolId=..&classId=..&date=.. (spaces as "+").
std::string scope_query(const Scope& scope);

// Host rules for storage addresses. Media downloads: https on the Firebase Storage download
// host, the Google Cloud Storage host or one of its subdomains. Upload URLs: https on exactly
// the Google Cloud Storage host. FIREBASE_STORAGE_EMULATOR_HOST=host:port additionally
// accepts that origin over http, for both.
bool is_allowed_media_url(const QString& url);
bool is_allowed_upload_url(const QString& url);

class ReportApi {
  public:
    // `root`: the data folder. `base_url`: the service address; the configured one when
    // absent. Without an address every call raises "not configured" before any request; an
    // address that is neither https nor plain http to this computer is refused the same way
    // (code "insecure_address"), so the ID token never travels unencrypted. `transport`
    // null: the pooled default one.
    ReportApi(std::shared_ptr<TeacherSession> session, const QString& root,
              std::optional<QString> base_url = std::nullopt,
              std::shared_ptr<http::Transport> transport = nullptr);

    bool configured() const { return !base_url_.isEmpty() && !address_refused_; }
    const QString& base_url() const { return base_url_; }

    // One exchange with the service; `path` is relative to the base address.
    Json call(const std::string& path, const std::optional<Json>& payload = std::nullopt,
              const std::string& method = "GET");

    Json bootstrap();
    Json load(const Scope& scope);
    // The private draft ("draft" and "updatedAt"). (`private` is a C++ keyword.)
    Json private_draft(const Scope& scope);
    // Saves the record as the private draft; the answer holds the new `revision`.
    Json save(const Json& record);
    // Publishes the record; the answer is the new published record.
    Json publish(const Json& record);
    // Creates a child in the class; returns its id.
    QString create_child(const Scope& scope, const QString& name, const QString& gender);
    // fileName, type and url of one media item.
    Json media_info(const QString& media_id);

    // Downloads the record's classroom media: media id → local file, or the media reference
    // when that item could not be fetched.
    std::map<QString, QString> materialize(const Json& record);
    // Uploads one local file for the scope and returns its media id.
    QString upload_media(const QString& path, const Scope& scope);

    std::string query(const Scope& scope) const { return scope_query(scope); }

    std::mutex lock;
    // Time-out of every service call and of connecting; shorter only in tests.
    std::chrono::milliseconds timeout = REPORT_API_TIMEOUT;
    // Media uploads and downloads may take as long as they keep moving (a video over a slow
    // school connection): they fail after this long without progress, never for their
    // length. Shorter only in tests.
    std::chrono::seconds media_stall_timeout = REPORT_API_TIMEOUT;

  private:
    void renew_tokens();

    std::shared_ptr<TeacherSession> session_;
    QString root_;
    QString base_url_;
    bool address_refused_ = false;
    std::shared_ptr<http::Transport> transport_;
};

}  // namespace wh::workspace
