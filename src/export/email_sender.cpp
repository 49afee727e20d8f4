#include "export/email_sender.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QUuid>
#include <cstring>

#include "platform/http.h"
#include "utils/default_configs.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcEmail, "export.email_sender")

constexpr const char* kSenderConfigRelative = "configs/config_sender.json";
constexpr int kMaxErrorLength = 200;
// Help page for creating an app password, named in the authentication failure message.
constexpr const char* kAppPasswordHelpUrl = "https://support.google.com/accounts/answer/185833";

QString cut(const QString& text) {
    return text.size() > kMaxErrorLength ? text.left(kMaxErrorLength) + QStringLiteral("...")
                                         : text;
}

QString failure(const QString& text) {
    return QStringLiteral("邮件发送失败: ") + text;
}

// ---- configuration cache ----

QMutex& cache_mutex() {
    static QMutex mutex;
    return mutex;
}

std::optional<Json>& cached_config() {
    static std::optional<Json> config;
    return config;
}

std::optional<std::chrono::seconds>& timeout_override() {
    static std::optional<std::chrono::seconds> value;
    return value;
}

std::chrono::seconds smtp_timeout() {
    return timeout_override().value_or(SMTP_TIMEOUT);
}

// The SMTP host when the configuration names none: the deployment setting.
QString deployment_smtp_host() {
    const JsonReadResult read = read_json_file(get_config_path(DEPLOYMENT_CONFIG_RELATIVE));
    if (!read.value) return QString();
    return json_text(*read.value, "smtp_host").trimmed();
}

// ---- message ----

QByteArray base64_lines(const QByteArray& data) {
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

bool is_ascii(const QString& s) {
    for (QChar c : s) {
        if (c.unicode() > 0x7F) return false;
    }
    return true;
}

// A header value: line breaks become blanks (no header can be injected); non-ASCII text is
// written as RFC 2047 encoded words of at most 45 bytes each, folded.
QByteArray header_text(const QString& value) {
    QString flat = value;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace('\r', ' ');
    flat.replace('\n', ' ');
    if (is_ascii(flat)) return flat.toLatin1();
    QByteArray out;
    QByteArray chunk;
    auto flush = [&]() {
        if (chunk.isEmpty()) return;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?utf-8?b?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (char32_t c : flat.toUcs4()) {
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        if (chunk.size() + bytes.size() > 45) flush();
        chunk += bytes;
    }
    flush();
    return out;
}

bool address_ok(const QString& address) {
    if (address.trimmed().isEmpty()) return false;
    for (QChar c : address) {
        if (c == '\r' || c == '\n' || c == '<' || c == '>' || c.unicode() < 0x20) return false;
    }
    return true;
}

// ---- SMTP exchange ----

// What the debug stream of libcurl shows of the exchange. Outgoing lines are only classified,
// never kept: they carry the credentials during the login.
struct SmtpTrace {
    bool auth_sent = false;
    bool auth_ok = false;        // a 235 reply came
    bool login_skipped = false;  // the transaction started without an accepted login
    bool quit_sent = false;
    std::string pending;
    QStringList reply;   // lines of the reply being received
    QString last_error;  // the last complete reply with an error code (4xx, 5xx)
    int last_error_code = 0;
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* trace = static_cast<SmtpTrace*>(user);
    if (type == CURLINFO_HEADER_IN) {
        trace->pending.append(data, size);
        size_t nl;
        while ((nl = trace->pending.find('\n')) != std::string::npos) {
            std::string line = trace->pending.substr(0, nl);
            trace->pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            trace->reply << QString::fromUtf8(line.data(), qsizetype(line.size()));
            const bool final_line = line.size() < 4 || line[3] != '-';
            if (final_line) {
                const int code = QString::fromLatin1(line.substr(0, 3).c_str()).toInt();
                if (code == 235) trace->auth_ok = true;
                if (code >= 400) {
                    trace->last_error = trace->reply.join('\n');
                    trace->last_error_code = code;
                }
                trace->reply.clear();
            }
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        const std::string out(data, std::min<size_t>(size, 16));
        auto starts = [&](const char* word) {
            return qstrnicmp(out.c_str(), word, strlen(word)) == 0;
        };
        if (starts("AUTH ")) trace->auth_sent = true;
        if (starts("MAIL FROM") && !trace->auth_ok) trace->login_skipped = true;
        if (starts("QUIT")) trace->quit_sent = true;
    }
    return 0;
}

// Stops the transfer as soon as it goes on without an accepted login.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<SmtpTrace*>(user)->login_skipped ? 1 : 0;
}

struct Upload {
    const QByteArray* data = nullptr;
    qsizetype position = 0;
    SmtpTrace* trace = nullptr;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    // Not one byte of the message without the login that was configured.
    if (!upload->trace->auth_ok) {
        upload->trace->login_skipped = true;
        return CURL_READFUNC_ABORT;
    }
    const size_t room = size * count;
    const size_t left = size_t(upload->data->size() - upload->position);
    const size_t n = std::min(room, left);
    std::memcpy(buffer, upload->data->constData() + upload->position, n);
    upload->position += qsizetype(n);
    return n;
}

QString authentication_message(const QString& detail) {
    return QStringLiteral(
               "邮件发送失败: 邮箱认证失败\n"
               "\n"
               "可能的原因：\n"
               "1. Gmail需要使用应用专用密码（App Password），而不是普通密码\n"
               "2. 如果启用了两步验证，必须使用应用专用密码\n"
               "3. 应用专用密码可能已过期，需要重新生成\n"
               "\n"
               "详细错误: ") +
           detail +
           QStringLiteral(
               "\n"
               "\n"
               "解决方法：\n"
               "1. 访问 ") +
           QString::fromLatin1(kAppPasswordHelpUrl) +
           QStringLiteral(
               "\n"
               "2. 生成新的应用专用密码\n"
               "3. 使用生成的16位密码替换当前密码");
}

struct SmtpSettings {
    QString host;
    int port = 587;
    bool use_tls = true;
};

EmailSendResult smtp_send(const SmtpSettings& smtp, const QString& sender, const QString& password,
                          const QString& recipient, const QByteArray& message) {
    http::ensure_curl_initialized();
    CURL* curl = curl_easy_init();
    if (!curl) return {false, failure(QStringLiteral("cannot start the mail transfer"))};

    SmtpTrace trace;
    Upload upload{&message, 0, &trace};
    char error_buffer[CURL_ERROR_SIZE] = {0};
    QString host = smtp.host;
    if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
    const QByteArray url = QStringLiteral("smtp://%1:%2").arg(host).arg(smtp.port).toUtf8();
    const QByteArray user = sender.toUtf8();
    const QByteArray pass = password.toUtf8();
    const QByteArray from = ('<' + sender + '>').toUtf8();
    const QByteArray to = ('<' + recipient + '>').toUtf8();
    curl_slist* recipients = curl_slist_append(nullptr, to.constData());
    const long timeout = long(smtp_timeout().count());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // One message per connection: the session ends with QUIT inside this exchange, under the
    // same time-outs and in sight of the trace.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(smtp.use_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    http::apply_tls_trust(curl);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &trace);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);

    const CURLcode code = curl_easy_perform(curl);
    long response_code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
    // Closing the handle ends the session with QUIT when the connection is still usable, and
    // simply closes it otherwise.
    curl_easy_cleanup(curl);
    curl_slist_free_all(recipients);

    const QString curl_text = error_buffer[0] ? QString::fromUtf8(error_buffer)
                                              : QString::fromUtf8(curl_easy_strerror(code));
    qCInfo(lcEmail).noquote() << "SMTP exchange with" << smtp.host << "ended: code" << int(code)
                              << "login" << (trace.auth_ok ? "accepted" : "not accepted") << "QUIT"
                              << (trace.quit_sent ? "sent" : "not sent");

    if (code == CURLE_OK && trace.auth_ok) return {true, QString()};
    if (code == CURLE_OK || trace.login_skipped) {
        // The server offered no login (libcurl would have sent the mail without one).
        qCWarning(lcEmail) << "SMTP server accepted no login; nothing was sent";
        return {false, failure(QStringLiteral("SMTP错误 - SMTP AUTH extension not supported by "
                                              "server."))};
    }
    if (code == CURLE_LOGIN_DENIED) {
        const QString detail = trace.last_error_code ? trace.last_error : curl_text;
        qCWarning(lcEmail).noquote() << "SMTP login refused:" << detail;
        return {false, authentication_message(detail)};
    }
    if (code == CURLE_USE_SSL_FAILED) {
        return {false,
                failure(QStringLiteral("SMTP错误 - STARTTLS extension not supported by server."))};
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return {false, failure(cut(QStringLiteral("the SMTP server did not answer within %1 s (%2)")
                                       .arg(smtp_timeout().count())
                                       .arg(curl_text)))};
    }
    const bool transport = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_PEER_FAILED_VERIFICATION ||
                           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CACERT_BADFILE ||
                           code == CURLE_SSL_CERTPROBLEM;
    if (!transport && (response_code >= 400 || trace.last_error_code)) {
        const QString detail = trace.last_error_code ? trace.last_error : curl_text;
        qCWarning(lcEmail).noquote() << "SMTP error:" << detail;
        return {false, failure(QStringLiteral("SMTP错误 - ") + detail)};
    }
    qCWarning(lcEmail).noquote() << "Sending failed:" << curl_text;
    return {false, failure(cut(curl_text))};
}

}  // namespace

// ---- configuration ----

Json load_sender_config(const std::optional<QString>& json_path) {
    QMutexLocker lock(&cache_mutex());
    if (cached_config()) return *cached_config();
    const QString path = json_path ? *json_path : get_config_path(kSenderConfigRelative);
    if (QFileInfo::exists(path)) {
        const JsonReadResult read = read_json_file(path);
        if (!read.value) {
            qCWarning(lcEmail).noquote()
                << "Could not read the sender config, using defaults:" << read.error;
            return DEFAULT_CONFIG_SENDER();
        }
        cached_config() = decrypt_sender_password(*read.value);
        return *cached_config();
    }
    const QString target =
        json_path ? *json_path : QDir(get_user_data_path()).filePath(kSenderConfigRelative);
    QString error;
    // The file may come to hold the mailbox password: readable by its owner only.
    if (write_json_file_atomic(target, DEFAULT_CONFIG_SENDER(), &error, /*owner_only=*/true)) {
        qCInfo(lcEmail).noquote() << "Created the sender config:" << target;
        qCInfo(lcEmail).noquote() << "Edit the sender mailbox and password in" << target
                                  << "before sending e-mail";
    } else {
        qCWarning(lcEmail).noquote()
            << "Could not write the sender config" << target << ":" << error;
    }
    return DEFAULT_CONFIG_SENDER();
}

Json get_sender_config() {
    return load_sender_config();
}

void reset_sender_config_cache_for_tests() {
    QMutexLocker lock(&cache_mutex());
    cached_config().reset();
}

void set_smtp_timeout_for_tests(std::optional<std::chrono::seconds> timeout) {
    timeout_override() = timeout;
}

QStringList get_recipient_emails() {
    const Json config = load_sender_config();
    QStringList out;
    if (config.is_object() && config.contains("recipient_emails") &&
        config["recipient_emails"].is_array()) {
        for (const Json& e : config["recipient_emails"]) out << json_as_text(e);
    }
    return out;
}

namespace {

// Writes the file's own content with only the recipient list changed: the in-memory
// unscrambled password never reaches the file. A file that exists but cannot be read or
// parsed is left alone (the change fails) so that nothing in it is lost.
bool change_recipients(const QString& email, bool adding) {
    try {
        load_sender_config();
        QString path = get_config_path(kSenderConfigRelative);
        if (!QFileInfo::exists(path))
            path = QDir(get_user_data_path()).filePath(kSenderConfigRelative);
        Json content;
        if (QFileInfo::exists(path)) {
            const JsonReadResult read = read_json_file(path);
            if (!read.value || !read.value->is_object()) {
                qCCritical(lcEmail).noquote()
                    << "Recipient list not changed: the sender config cannot be read:"
                    << (read.value ? QStringLiteral("not a JSON object") : read.error);
                return false;
            }
            content = *read.value;
        } else {
            content = DEFAULT_CONFIG_SENDER();
        }
        Json list = content.contains("recipient_emails") && content["recipient_emails"].is_array()
                        ? content["recipient_emails"]
                        : Json::array();
        qsizetype found = -1;
        for (size_t i = 0; i < list.size(); ++i) {
            if (json_as_text(list[i]) == email) {
                found = qsizetype(i);
                break;
            }
        }
        if (adding) {
            if (found >= 0) return false;
            list.push_back(email.toStdString());
        } else {
            if (found < 0) return false;
            list.erase(size_t(found));
        }
        content["recipient_emails"] = list;
        QString error;
        if (!write_json_file_atomic(path, content, &error, /*owner_only=*/true)) {
            qCCritical(lcEmail).noquote() << "Could not write the recipient list:" << error;
            return false;
        }
        reset_sender_config_cache_for_tests();
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcEmail).noquote() << "Could not change the recipient list:" << e.what();
        return false;
    }
}

}  // namespace

bool add_recipient_email(const QString& email) {
    return change_recipients(email, true);
}
bool remove_recipient_email(const QString& email) {
    return change_recipients(email, false);
}

// ---- message ----

QString attachment_content_disposition(const QString& file_name) {
    auto quoted = [](QString s) {
        // A control character (a line break above all) would end the header line early and
        // let the name add headers of its own; it becomes a blank, as in the Subject.
        for (QChar& c : s) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
        }
        s.replace('\\', QLatin1String("\\\\"));
        s.replace('"', QLatin1String("\\\""));
        return '"' + s + '"';
    };
    if (is_ascii(file_name)) return QStringLiteral("attachment; filename=") + quoted(file_name);

    QString fallback;
    for (QChar c : file_name) {
        if (c.unicode() <= 0x7F) fallback += c;
    }
    if (fallback.isEmpty()) fallback = QStringLiteral("attachment");
    QString encoded;
    for (unsigned char b : file_name.toUtf8()) {
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            encoded += QChar(b);
        } else {
            encoded += QStringLiteral("%%1").arg(uint(b), 2, 16, QChar('0')).toUpper();
        }
    }
    const QString head = QStringLiteral("attachment; filename=") + quoted(fallback);
    const QString single = head + QStringLiteral("; filename*=utf-8''") + encoded;
    // "Content-Disposition: " + value must stay within the 998-character line limit; longer
    // names continue over numbered parameters (RFC 2231 continuations).
    if (single.size() + 21 <= 998) return single;
    QString out = head;
    int n = 0;
    for (qsizetype i = 0; i < encoded.size(); ++n) {
        qsizetype len = std::min<qsizetype>(60, encoded.size() - i);
        // Never split a %XX triplet.
        if (i + len < encoded.size()) {
            if (encoded[i + len - 1] == '%')
                len -= 1;
            else if (len >= 2 && encoded[i + len - 2] == '%')
                len -= 2;
        }
        out += QStringLiteral(";\r\n filename*%1*=").arg(n);
        if (n == 0) out += QStringLiteral("utf-8''");
        out += encoded.mid(i, len);
        i += len;
    }
    return out;
}

QByteArray build_email_message(const QString& from, const QString& to, const QString& subject,
                               const QString& body, const QString& attachment_name,
                               const QByteArray& attachment) {
    QByteArray boundary = "===============";
    for (int i = 0; i < 19; ++i) boundary += char('0' + QRandomGenerator::global()->bounded(10));
    boundary += "==";
    const QString domain = from.contains('@') ? from.section('@', -1) : QStringLiteral("localhost");
    const QByteArray message_id = "<" +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() +
                                  "@" + header_text(domain) + ">";

    QByteArray m;
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "From: " + header_text(from) + "\r\n";
    m += "To: " + header_text(to) + "\r\n";
    m += "Subject: " + header_text(subject) + "\r\n";
    m += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "Message-ID: " + message_id + "\r\n";
    m += "\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64_lines(body.toUtf8());
    m += "--" + boundary + "\r\n";
    m += "Content-Type: application/octet-stream\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: " + attachment_content_disposition(attachment_name).toUtf8() +
         "\r\n\r\n";
    m += base64_lines(attachment);
    m += "--" + boundary + "--\r\n";
    return m;
}

// ---- sending ----

EmailSendResult send_email_with_attachment(const QString& recipient_email, const QString& subject,
                                           const QString& body, const QString& attachment_path,
                                           const std::optional<QString>& sender_email,
                                           const std::optional<QString>& sender_password) {
    try {
        const Json config = load_sender_config();
        const Json sender_section =
            config.is_object() && config.contains("sender") && config["sender"].is_object()
                ? config["sender"]
                : Json::object();
        const Json smtp_section =
            config.is_object() && config.contains("smtp") && config["smtp"].is_object()
                ? config["smtp"]
                : Json::object();

        const QString sender = sender_email && !sender_email->isEmpty()
                                   ? *sender_email
                                   : json_text(sender_section, "email");
        const QString password = sender_password && !sender_password->isEmpty()
                                     ? *sender_password
                                     : json_text(sender_section, "password");
        if (sender.trimmed().isEmpty()) return {false, failure(QStringLiteral("未配置发送方邮箱"))};
        if (password.isEmpty()) return {false, failure(QStringLiteral("未配置发送方密码"))};
        if (!QFileInfo(attachment_path).isFile())
            return {false, QStringLiteral("附件文件不存在: ") + attachment_path};

        SmtpSettings smtp;
        smtp.host = json_text(smtp_section, "server").trimmed();
        if (smtp.host.isEmpty()) smtp.host = deployment_smtp_host();
        if (smtp.host.isEmpty()) return {false, failure(QStringLiteral("未配置SMTP服务器"))};
        if (smtp_section.contains("port") && !smtp_section["port"].is_null()) {
            bool ok = false;
            smtp.port = json_as_text(smtp_section["port"]).toInt(&ok);
            if (!ok || smtp.port <= 0 || smtp.port > 65535)
                return {false, failure(QStringLiteral("invalid SMTP port: ") +
                                       json_as_text(smtp_section["port"]))};
        }
        smtp.use_tls = !smtp_section.contains("use_tls") || json_truthy(smtp_section["use_tls"]);
        if (!address_ok(sender)) return {false, failure(QStringLiteral("invalid sender address"))};
        if (!address_ok(recipient_email))
            return {false, failure(QStringLiteral("invalid recipient address"))};

        QFile file(attachment_path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (!file.exists())
                return {false, QStringLiteral("附件文件不存在: ") + attachment_path};
            return {false, failure(cut(file.errorString()))};
        }
        const QByteArray bytes = file.readAll();
        file.close();
        const QByteArray message = build_email_message(
            sender, recipient_email, subject, body, QFileInfo(attachment_path).fileName(), bytes);

        qCInfo(lcEmail).noquote() << "Sending" << QFileInfo(attachment_path).fileName() << "to"
                                  << recipient_email << "through" << smtp.host << smtp.port;
        EmailSendResult result = smtp_send(smtp, sender, password, recipient_email, message);
        if (result.success) {
            result.message = QStringLiteral("邮件已成功发送到: ") + recipient_email;
            qCInfo(lcEmail).noquote() << "Mail sent to" << recipient_email;
        }
        return result;
    } catch (const std::exception& e) {
        qCWarning(lcEmail).noquote() << "Sending failed:" << e.what();
        return {false, failure(cut(QString::fromUtf8(e.what())))};
    }
}

}  // namespace wh
