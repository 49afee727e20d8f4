#pragma once
// E-mail sending: one report file as the single attachment of a plain message, sent through
// the school's SMTP submission server (STARTTLS, then login) with the sender mailbox of
// configs/config_sender.json, which also keeps the short list of recipient addresses.
//
// The configuration is read once and kept for the process; a recipient change empties the
// cache. The scrambled sender password is unscrambled into memory only and never written back.
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "utils/json_util.h"

namespace wh {

// Time-out of the SMTP exchange: connecting, each server reply, and a stalled upload.
inline constexpr std::chrono::seconds SMTP_TIMEOUT{60};

struct EmailSendResult {
    bool success = false;
    QString message;
};

// Sends `attachment_path` to `recipient_email`. Absent (or empty) sender mailbox and password
// take the configured ones. Blocks until the exchange ends; never throws.
EmailSendResult send_email_with_attachment(
    const QString& recipient_email, const QString& subject, const QString& body,
    const QString& attachment_path, const std::optional<QString>& sender_email = std::nullopt,
    const std::optional<QString>& sender_password = std::nullopt);

QStringList get_recipient_emails();
// True when the list was changed and written.
bool add_recipient_email(const QString& email);
bool remove_recipient_email(const QString& email);

// The configuration through the cache (json_path: default configs/config_sender.json through
// the config resolver). A missing file is written from the built-in defaults; defaults given
// for a missing or broken file are not cached.
Json load_sender_config(const std::optional<QString>& json_path = std::nullopt);
Json get_sender_config();

// Message pieces, usable on their own.
// The Content-Disposition value of an attachment named `file_name` (RFC 2231 for non-ASCII).
QString attachment_content_disposition(const QString& file_name);
// The whole multipart/mixed message, CRLF line ends.
QByteArray build_email_message(const QString& from, const QString& to, const QString& subject,
                               const QString& body, const QString& attachment_name,
                               const QByteArray& attachment);

// ---- tests ----
void reset_sender_config_cache_for_tests();
// Replaces SMTP_TIMEOUT (std::nullopt restores it).
void set_smtp_timeout_for_tests(std::optional<std::chrono::seconds> timeout);

}  // namespace wh
