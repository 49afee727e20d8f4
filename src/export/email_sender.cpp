#include "export/email_sender.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/http.h"
#include "utils/config_cache.h"
#include "utils/default_configs.h"
#include "utils/override_slot.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcEmail, "export.email_sender")

constexpr const char* kSenderConfigRelative = "configs/config_sender.json";
// Counted in QChar units before the three dots are added, so a text that was cut is 203 long.
constexpr int kMaxErrorLength = 200;
// Help page for creating an app password, named in the authentication failure message.
constexpr const char* kAppPasswordHelpUrl = "https://support.google.com/accounts/answer/185833";

// A text of exactly 200 characters passes unchanged; one of 250 keeps its first 200 and gains
// "...". Callers cut the detail before failure() adds its prefix, so the prefix does not count
// towards the limit.
QString cut(const QString& text) {
    return text.size() > kMaxErrorLength ? text.left(kMaxErrorLength) + QStringLiteral("...")
                                         : text;
}

QString failure(const QString& text) {
    return QStringLiteral("邮件发送失败: ") + text;
}

// ---- configuration cache ----

constinit ConfigCache<Json> sender_config_cache;

constinit OverrideSlot<std::chrono::seconds> timeout_override;

std::chrono::seconds smtp_timeout() {
    return timeout_override.get().value_or(SMTP_TIMEOUT);
}

// The SMTP host when the configuration names none: the deployment setting.
QString deployment_smtp_host() {
    // A deployment file that cannot be read gives an empty host, the same as a missing entry; the
    // send then stops with the "no SMTP server" message.
    const JsonReadResult read = read_json_file(get_config_path(DEPLOYMENT_CONFIG_RELATIVE));
    if (!read.value) return QString();
    return json_text(*read.value, "smtp_host").trimmed();
}

// ---- message ----

QByteArray base64_lines(const QByteArray& data) {
    // 100 bytes give 136 base64 characters, written as lines of 76 and 60. The reserve is 136 + 1
    // * 2 + 2 = 140, which is exactly the two lines with their CRLFs. Empty data gives no line at
    // all.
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
    // CRLF is replaced first so that it becomes one blank; replacing CR and LF singly first would
    // leave two.
    QString flat = value;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace('\r', ' ');
    flat.replace('\n', ' ');
    if (is_ascii(flat)) return flat.toLatin1();
    QByteArray out;
    QByteArray chunk;
    // Closes the current encoded word. 45 bytes become 60 base64 characters, and the 12 characters
    // of framing make 72, under the 75 that RFC 2047 allows for one word. Later words start on a
    // folded line, whose leading blank marks it as a continuation.
    auto flush = [&]() {
        if (chunk.isEmpty()) return;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?utf-8?b?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Goes by whole code points, so a multi-byte character is never split between two encoded
    // words. Twenty characters of 3 bytes each fill one word with 15 of them (45 bytes) and a
    // second with the other 5.
    for (char32_t c : flat.toUcs4()) {
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        if (chunk.size() + bytes.size() > 45) flush();
        chunk += bytes;
    }
    flush();
    return out;
}

// Guards the envelope commands, where run_session puts the address unescaped between angle
// brackets: a line break would start a new command and a bracket would end the address early. This
// is not a syntax check; a text without "@" passes.
bool address_ok(const QString& address) {
    if (address.trimmed().isEmpty()) return false;
    for (QChar c : address) {
        if (c == '\r' || c == '\n' || c == '<' || c == '>' || c.unicode() < 0x20) return false;
    }
    return true;
}

// ---- SMTP exchange ----
//
// libcurl opens the connection and speaks its opening (greeting, EHLO, STARTTLS with the
// certificate check, EHLO again); the session that follows (login, envelope, message) is ours,
// over the connection libcurl keeps open. libcurl closes a connection without QUIT when a login
// fails inside its own exchange, and every session that was opened must end with QUIT.

// What libcurl's debug stream shows of the opening: the server's replies only. The AUTH
// mechanisms are those of the last EHLO answer (the one after STARTTLS).
struct OpeningTrace {
    std::string pending;
    QStringList reply;  // lines of the reply being received
    QStringList auth_mechanisms;
    QString last_error;  // the last complete reply with an error code (4xx, 5xx)
    int last_error_code = 0;
    bool starttls_sent = false;  // awaiting the reply to STARTTLS
    bool tls_started = false;    // the server said 220 to STARTTLS (libcurl then upgrades or fails)
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* trace = static_cast<OpeningTrace*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        if (size >= 4 && qstrnicmp(data, "EHLO", 4) == 0) trace->auth_mechanisms.clear();
        if (size >= 8 && qstrnicmp(data, "STARTTLS", 8) == 0) trace->starttls_sent = true;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN) return 0;
    trace->pending.append(data, size);
    size_t nl;
    while ((nl = trace->pending.find('\n')) != std::string::npos) {
        std::string line = trace->pending.substr(0, nl);
        trace->pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
        trace->reply << text;
        if (text.startsWith(QLatin1String("250")) && text.size() > 4) {
            const QString capability = text.mid(4).trimmed().toUpper();
            if (capability.startsWith(QLatin1String("AUTH ")) ||
                capability.startsWith(QLatin1String("AUTH="))) {
                trace->auth_mechanisms =
                    capability.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
        }
        const bool final_line = line.size() < 4 || line[3] != '-';
        if (final_line) {
            const int code = QString::fromLatin1(line.substr(0, 3).c_str()).toInt();
            if (trace->starttls_sent) {
                trace->starttls_sent = false;
                trace->tls_started = code == 220;
            }
            if (code >= 400) {
                trace->last_error = trace->reply.join('\n');
                trace->last_error_code = code;
            }
            trace->reply.clear();
        }
    }
    return 0;
}

// Waits until the socket can be read or written; false after `timeout_ms`.
bool wait_for_socket(curl_socket_t socket, bool reading, qint64 timeout_ms) {
    // Callers pass the limit less the time already spent, which can be zero or negative. A
    // negative value must not reach poll(), where it would mean waiting without end.
    if (timeout_ms <= 0) return false;
    pollfd entry{};
    entry.fd = socket;
    entry.events = reading ? POLLIN : POLLOUT;
    // poll() takes an int, so a longer limit is capped rather than wrapped round.
    const int wait_ms = int(std::min<qint64>(timeout_ms, std::numeric_limits<int>::max()));
#ifdef _WIN32
    return WSAPoll(&entry, 1, wait_ms) > 0;
#else
    // A result above 0 also covers a hang-up or an error on the socket; the caller's next curl
    // call then reports what happened.
    return ::poll(&entry, 1, wait_ms) > 0;
#endif
}

struct SmtpReply {
    int code = 0;
    QStringList lines;
    QString text() const { return lines.join('\n'); }
    // Covers 2xx only. The intermediate answers 334 (login continues) and 354 (send the message)
    // are not positive, so the callers compare those codes themselves.
    bool positive() const { return code >= 200 && code < 300; }
};

// Our side of the session over the connection libcurl opened: commands, replies, time-outs.
// Nothing sent is logged or kept: the login carries the password.
class SmtpSession {
  public:
    // Needs a handle whose CONNECT_ONLY transfer has succeeded. The session borrows it and does
    // not clean it up.
    SmtpSession(CURL* curl, std::chrono::seconds timeout)
        : curl_(curl), timeout_ms_(qint64(timeout.count()) * 1000) {
        curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket_);
        // A session without a socket starts out broken, so its later calls return at once with
        // this error and need no check of their own.
        if (socket_ == CURL_SOCKET_BAD) fail(QStringLiteral("the connection is not open"));
    }

    // A command line and its reply; absent when the connection failed (see error()).
    std::optional<SmtpReply> command(const QByteArray& line) {
        // The line break is added here, so `line` must not contain one: a second line would be a
        // second command, and its reply would be taken for the answer to the next one.
        if (!send(line + "\r\n")) return std::nullopt;
        return reply();
    }

    // Loops because curl_easy_send() may accept only part of the data.
    bool send(const QByteArray& data) {
        if (broken_) return false;
        QElapsedTimer stalled;
        stalled.start();
        qsizetype offset = 0;
        while (offset < data.size()) {
            size_t sent = 0;
            const CURLcode rc = curl_easy_send(curl_, data.constData() + offset,
                                               size_t(data.size() - offset), &sent);
            if (rc == CURLE_OK && sent > 0) {
                offset += qsizetype(sent);
                // The limit applies to each pause, not to the whole transfer. With a limit of 10
                // s, a large attachment may take minutes as long as some bytes go out at least
                // every 10 s.
                stalled.restart();
                continue;
            }
            if (rc != CURLE_OK && rc != CURLE_AGAIN) {
                fail(QString::fromUtf8(curl_easy_strerror(rc)));
                return false;
            }
            // Reached on CURLE_AGAIN or when no byte was taken; waiting for the socket keeps the
            // loop from spinning.
            if (!wait_for_socket(socket_, false, timeout_ms_ - stalled.elapsed())) {
                timed_out_ = true;
                fail(QStringLiteral("sending stalled"));
                return false;
            }
        }
        return true;
    }

    // Reads one complete reply, joining continuation lines. Bytes beyond it stay in buffer_ for
    // the next call.
    std::optional<SmtpReply> reply() {
        if (broken_) return std::nullopt;
        SmtpReply reply;
        // Not restarted when data arrives, unlike the timer in send(): the limit covers the wait
        // for the whole reply.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            size_t nl;
            // Buffered lines are used up before the socket is read, because a reply that has
            // already arrived would not make the socket readable again.
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                reply.lines << QString::fromUtf8(line.data(), qsizetype(line.size()));
                // "250-..." means that more lines follow. A bare "250" is shorter than four
                // characters and ends the reply.
                if (line.size() >= 4 && line[3] == '-') continue;
                bool ok = line.size() >= 3;
                for (size_t i = 0; ok && i < 3; ++i) ok = line[i] >= '0' && line[i] <= '9';
                if (!ok) {
                    fail(QStringLiteral("unexpected reply: ") + reply.text());
                    return std::nullopt;
                }
                // Cannot throw, since the three characters were just checked to be digits.
                reply.code = std::stoi(line.substr(0, 3));
                return reply;
            }
            // The complete lines have been taken out by now, so this bounds a single line that
            // does not end.
            if (buffer_.size() > kMaxReplyBytes) {
                fail(QStringLiteral("the SMTP server sent an overlong reply"));
                return std::nullopt;
            }
            char chunk[4096];
            size_t received = 0;
            const CURLcode rc = curl_easy_recv(curl_, chunk, sizeof chunk, &received);
            if (rc == CURLE_OK) {
                // CURLE_OK with zero bytes means that the server closed its side; reading again
                // would bring nothing more.
                if (received == 0) {
                    fail(QStringLiteral("the SMTP server closed the connection"));
                    return std::nullopt;
                }
                buffer_.append(chunk, received);
                continue;
            }
            if (rc != CURLE_AGAIN) {
                fail(QString::fromUtf8(curl_easy_strerror(rc)));
                return std::nullopt;
            }
            if (!wait_for_socket(socket_, true, timeout_ms_ - waited.elapsed())) {
                // Kept apart from the error text so that session_broken() can name the time limit
                // in its message.
                timed_out_ = true;
                fail(QStringLiteral("no reply"));
                return std::nullopt;
            }
        }
    }

    // False once the connection failed: nothing more can be said on it, not even QUIT.
    bool usable() const { return !broken_; }
    bool timed_out() const { return timed_out_; }
    const QString& error() const { return error_; }

  private:
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    // Broken is final: send() and reply() refuse from here on. Only the first error is kept, since
    // it is the cause and later ones are consequences.
    void fail(const QString& error) {
        broken_ = true;
        if (error_.isEmpty()) error_ = error;
    }

    CURL* curl_;
    qint64 timeout_ms_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    std::string buffer_;
    bool broken_ = false;
    bool timed_out_ = false;
    QString error_;
};

// The message as DATA sends it: a dot at the start of a line doubled, ended by a lone dot.
QByteArray data_payload(const QByteArray& message) {
    // ".hi" with its CRLF becomes "..hi", CRLF, ".", CRLF. The server strips the doubled dot
    // again; without it, a line holding a single dot would end the message early.
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 8);
    // The first byte counts as the start of a line, so a dot there is doubled too.
    bool line_start = true;
    for (const char c : message) {
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = c == '\n';
    }
    // The closing dot must stand on a line of its own, so a message without a final CRLF gets one
    // first.
    if (!out.endsWith("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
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

// The defaults hold when the configuration has no port or no use_tls entry; the host has no
// default here and is filled in by the caller.
struct SmtpSettings {
    QString host;
    int port = 587;
    bool use_tls = true;
};

QString timeout_message(const QString& detail) {
    return failure(cut(QStringLiteral("the SMTP server did not answer within %1 s (%2)")
                           .arg(smtp_timeout().count())
                           .arg(detail)));
}

// TLS was asked for and the server did not start it: nothing of the session goes over the
// plain connection.
EmailSendResult starttls_missing() {
    qCWarning(lcEmail) << "SMTP server did not start TLS; nothing was sent";
    return {false,
            failure(QStringLiteral("SMTP错误 - STARTTLS extension not supported by server."))};
}

// The failure of an opening that libcurl ended (no session to end with QUIT).
EmailSendResult opening_failure(CURLcode code, const QString& curl_text,
                                const OpeningTrace& trace) {
    if (code == CURLE_USE_SSL_FAILED) return starttls_missing();
    if (code == CURLE_OPERATION_TIMEDOUT) return {false, timeout_message(curl_text)};
    const bool transport = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_PEER_FAILED_VERIFICATION ||
                           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CACERT_BADFILE ||
                           code == CURLE_SSL_CERTPROBLEM;
    if (!transport && trace.last_error_code) {
        qCWarning(lcEmail).noquote() << "SMTP error:" << trace.last_error;
        return {false, failure(QStringLiteral("SMTP错误 - ") + trace.last_error)};
    }
    qCWarning(lcEmail).noquote() << "Sending failed:" << curl_text;
    return {false, failure(cut(curl_text))};
}

// For a failure of the connection itself, as opposed to refused(), where the server answered and
// the session can still take QUIT.
EmailSendResult session_broken(const SmtpSession& session) {
    qCWarning(lcEmail).noquote() << "SMTP session failed:" << session.error();
    if (session.timed_out()) return {false, timeout_message(session.error())};
    return {false, failure(cut(session.error()))};
}

EmailSendResult refused(const SmtpReply& reply) {
    qCWarning(lcEmail).noquote() << "SMTP error:" << reply.text();
    return {false, failure(QStringLiteral("SMTP错误 - ") + reply.text())};
}

// The login with the first mechanism both sides know: PLAIN, else LOGIN. Absent on success.
std::optional<EmailSendResult> log_in(SmtpSession& session, const QStringList& mechanisms,
                                      const QString& sender, const QString& password,
                                      bool* accepted) {
    std::optional<SmtpReply> reply;
    if (mechanisms.contains(QLatin1String("PLAIN"))) {
        // PLAIN sends an empty identity, the user and the password, each of the last two preceded
        // by a NUL. For "a@b" and "pw" these are 7 bytes, encoded as AGFAYgBwdw==. The NULs are
        // added as single chars because a string literal "\0" would add nothing.
        const QByteArray credentials =
            ('\0' + sender.toUtf8() + '\0' + password.toUtf8()).toBase64();
        reply = session.command("AUTH PLAIN " + credentials);
    } else if (mechanisms.contains(QLatin1String("LOGIN"))) {
        // The server asks for user and password in turn, each time with 334. Another code stops
        // the steps, and that reply is judged by the checks below like a final one.
        reply = session.command("AUTH LOGIN");
        if (reply && reply->code == 334) reply = session.command(sender.toUtf8().toBase64());
        if (reply && reply->code == 334) reply = session.command(password.toUtf8().toBase64());
    } else {
        qCWarning(lcEmail).noquote()
            << "SMTP server offers no login this program supports:" << mechanisms.join(' ');
        return EmailSendResult{
            false, failure(QStringLiteral("SMTP错误 - No suitable authentication method found. (") +
                           mechanisms.join(' ') + ')')};
    }
    if (!reply) return session_broken(session);
    // Only 235 means logged in. Other codes are all shown as an authentication failure, with the
    // server's text as the detail.
    if (reply->code != 235) {
        qCWarning(lcEmail).noquote() << "SMTP login refused:" << reply->text();
        return EmailSendResult{false, authentication_message(reply->text())};
    }
    *accepted = true;
    return std::nullopt;
}

// Login, envelope and message; the caller ends the session.
EmailSendResult run_session(SmtpSession& session, const QStringList& mechanisms,
                            const QString& sender, const QString& password,
                            const QString& recipient, const QByteArray& message, bool* login_ok) {
    if (mechanisms.isEmpty()) {
        // Never a message without the login that was configured.
        qCWarning(lcEmail) << "SMTP server accepted no login; nothing was sent";
        return {false, failure(QStringLiteral("SMTP错误 - SMTP AUTH extension not supported by "
                                              "server."))};
    }
    if (auto refused_login = log_in(session, mechanisms, sender, password, login_ok))
        return *refused_login;

    // The order is fixed by SMTP: sender, recipient, then DATA. Each reply is checked before the
    // next command goes out, and an early return leaves the session open for the caller to end.
    std::optional<SmtpReply> reply = session.command("MAIL FROM:<" + sender.toUtf8() + '>');
    if (!reply) return session_broken(session);
    if (!reply->positive()) return refused(*reply);
    reply = session.command("RCPT TO:<" + recipient.toUtf8() + '>');
    if (!reply) return session_broken(session);
    if (!reply->positive()) return refused(*reply);
    reply = session.command("DATA");
    if (!reply) return session_broken(session);
    // 354 is the server's go-ahead. Sending the message after another answer would have its lines
    // read as commands.
    if (reply->code != 354) return refused(*reply);
    if (!session.send(data_payload(message))) return session_broken(session);
    // This second reply, after the closing dot, is the one that accepts the message; the 354 only
    // allowed it to be sent.
    reply = session.reply();
    if (!reply) return session_broken(session);
    if (!reply->positive()) return refused(*reply);
    return {true, QString()};
}

EmailSendResult smtp_send(const SmtpSettings& smtp, const QString& sender, const QString& password,
                          const QString& recipient, const QByteArray& message) {
    http::ensure_curl_initialized();
    CURL* curl = curl_easy_init();
    if (!curl) return {false, failure(QStringLiteral("cannot start the mail transfer"))};

    OpeningTrace trace;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    QString host = smtp.host;
    if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
    const QByteArray url = QStringLiteral("smtp://%1:%2").arg(host).arg(smtp.port).toUtf8();
    const long timeout = long(smtp_timeout().count());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl stops after the opening and leaves the connection open to us (so no
    // CURLOPT_FORBID_REUSE: it would close the connection at the end of the opening); the
    // connection is never shared with another handle and closes with the cleanup.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    // With TLS on, a server that offers no STARTTLS (or refuses it) does not make libcurl drop
    // the connection unanswered: the opening ends in plain text, and the session below says
    // nothing on it but QUIT.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(smtp.use_tls ? CURLUSESSL_TRY : CURLUSESSL_NONE));
    http::apply_tls_trust(curl);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);

    const CURLcode code = curl_easy_perform(curl);
    // The trace ends with the opening: what follows carries the login.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    if (code != CURLE_OK) {
        curl_easy_cleanup(curl);
        const QString curl_text = error_buffer[0] ? QString::fromUtf8(error_buffer)
                                                  : QString::fromUtf8(curl_easy_strerror(code));
        qCInfo(lcEmail).noquote() << "SMTP connection to" << smtp.host
                                  << "failed before the session: code" << int(code);
        return opening_failure(code, curl_text, trace);
    }

    SmtpSession session(curl, smtp_timeout());
    bool login_ok = false;
    // libcurl's own TLS report is gone once the opening returned (the connection is detached
    // from the handle), so the trace tells whether STARTTLS was accepted: after a 220 libcurl
    // either completes the TLS handshake or fails the opening.
    const EmailSendResult result = smtp.use_tls && !trace.tls_started
                                       ? starttls_missing()
                                       : run_session(session, trace.auth_mechanisms, sender,
                                                     password, recipient, message, &login_ok);
    // Whatever happened once the session was open, it ends with QUIT; when QUIT cannot be
    // said or is not answered, the connection is simply closed.
    const bool quit_answered = session.usable() && session.command("QUIT").has_value();
    curl_easy_cleanup(curl);
    qCInfo(lcEmail).noquote() << "SMTP session with" << smtp.host << "ended: login"
                              << (login_ok ? "accepted" : "not accepted") << "QUIT"
                              << (quit_answered ? "answered" : "not answered");
    return result;
}
}  // namespace

// ---- configuration ----

Json load_sender_config(const std::optional<QString>& json_path) {
    // Only a configuration read from its file is kept; the defaults are given each time.
    const std::optional<Json> config =
        sender_config_cache.get_or_load([&json_path]() -> std::optional<Json> {
            const QString path = json_path ? *json_path : get_config_path(kSenderConfigRelative);
            if (QFileInfo::exists(path)) {
                const JsonReadResult read = read_json_file(path);
                if (!read.value) {
                    qCWarning(lcEmail).noquote()
                        << "Could not read the sender config, using defaults:" << read.error;
                    return std::nullopt;
                }
                return decrypt_sender_password(*read.value);
            }
            const QString target =
                json_path ? *json_path : QDir(get_user_data_path()).filePath(kSenderConfigRelative);
            QString error;
            // The file may come to hold the mailbox password: readable by its owner only.
            if (write_json_file_atomic(target, DEFAULT_CONFIG_SENDER(), &error,
                                       /*owner_only=*/true)) {
                qCInfo(lcEmail).noquote() << "Created the sender config:" << target;
                qCInfo(lcEmail).noquote() << "Edit the sender mailbox and password in" << target
                                          << "before sending e-mail";
            } else {
                qCWarning(lcEmail).noquote()
                    << "Could not write the sender config" << target << ":" << error;
            }
            return std::nullopt;
        });
    return config ? *config : DEFAULT_CONFIG_SENDER();
}

Json get_sender_config() {
    return load_sender_config();
}

void reset_sender_config_cache_for_tests() {
    sender_config_cache.reset();
}

void set_smtp_timeout_for_tests(std::optional<std::chrono::seconds> timeout) {
    timeout_override.set(timeout);
}

// A missing entry, or one that is not an array, gives an empty list rather than an error.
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
        // Called for its side effect: with nothing cached and no file present, it creates the
        // default file that is edited below.
        load_sender_config();
        QString path = get_config_path(kSenderConfigRelative);
        // The same fallback as in load_sender_config(), so the file created there is found here.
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
        // An entry of another type counts as an empty list, and a successful add replaces it with
        // an array.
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
            // An address already in the list returns false and leaves the file untouched, so false
            // does not always mean an error. Removing an unknown address behaves the same way.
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
        // Done only after the write succeeded; emptying the cache earlier would let another thread
        // load the old list and keep it.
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
        // Backslashes are doubled before quotes are escaped. In the other order the backslash
        // added for a quote would itself be doubled, and the quote would end the string.
        s.replace('\\', QLatin1String("\\\\"));
        s.replace('"', QLatin1String("\\\""));
        return '"' + s + '"';
    };
    if (is_ascii(file_name)) return QStringLiteral("attachment; filename=") + quoted(file_name);

    // The plain filename is for readers that do not know filename*. "报告2024.docx" leaves
    // "2024.docx"; a name with no ASCII character at all becomes "attachment".
    QString fallback;
    for (QChar c : file_name) {
        if (c.unicode() <= 0x7F) fallback += c;
    }
    if (fallback.isEmpty()) fallback = QStringLiteral("attachment");
    QString encoded;
    // Works on UTF-8 bytes and keeps only letters, digits and - . _ ~ as they are. "报" is the
    // three bytes E6 8A A5 and becomes %E6%8A%A5.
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
        // Takes up to 60 characters. A cut right after "%" moves back by one, a cut after "%X" by
        // two. With one letter followed by triplets, the "%" at index 58 makes the first piece 58
        // long and starts the second. Only full pieces are shortened, so the loop always advances.
        qsizetype len = std::min<qsizetype>(60, encoded.size() - i);
        // Never split a %XX triplet.
        if (i + len < encoded.size()) {
            if (encoded[i + len - 1] == '%')
                len -= 1;
            else if (len >= 2 && encoded[i + len - 2] == '%')
                len -= 2;
        }
        out += QStringLiteral(";\r\n filename*%1*=").arg(n);
        // The charset belongs to part 0 only; the later parts carry just encoded text.
        if (n == 0) out += QStringLiteral("utf-8''");
        out += encoded.mid(i, len);
        i += len;
    }
    return out;
}

// Builds the complete message: headers, a text part and the attachment part. Both parts are
// base64, which keeps their lines at 76 characters and makes them pure ASCII whatever the input
// holds.
QByteArray build_email_message(const QString& from, const QString& to, const QString& subject,
                               const QString& body, const QString& attachment_name,
                               const QByteArray& attachment) {
    // 15 equals signs, 19 random digits and two more equals signs. The "=" is why the header puts
    // the value in quotes. Delimiter lines start with "--", and since "-" is not a base64
    // character, no line of a part can look like one.
    QByteArray boundary = "===============";
    for (int i = 0; i < 19; ++i) boundary += char('0' + QRandomGenerator::global()->bounded(10));
    boundary += "==";
    // Takes what follows the last "@"; a sender without one gets "localhost", so that the
    // Message-ID still has a right-hand side.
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
    // The empty line ends the headers; what follows is the multipart body.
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
    // The trailing "--" marks the end of the last part.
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
        // A missing section, or one that is not an object, is replaced by an empty object, so the
        // lookups below need no type checks.
        const Json sender_section =
            config.is_object() && config.contains("sender") && config["sender"].is_object()
                ? config["sender"]
                : Json::object();
        const Json smtp_section =
            config.is_object() && config.contains("smtp") && config["smtp"].is_object()
                ? config["smtp"]
                : Json::object();

        // An empty argument counts as not given and falls back to the configuration; the password
        // is treated the same way.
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
        // A missing or null port keeps 587. A port that is present must be a number from 1 to
        // 65535: 0, 65536 and other text stop the send instead of falling back.
        if (smtp_section.contains("port") && !smtp_section["port"].is_null()) {
            bool ok = false;
            smtp.port = json_as_text(smtp_section["port"]).toInt(&ok);
            if (!ok || smtp.port <= 0 || smtp.port > 65535)
                return {false, failure(QStringLiteral("invalid SMTP port: ") +
                                       json_as_text(smtp_section["port"]))};
        }
        // TLS is on unless the entry exists and is false.
        smtp.use_tls = !smtp_section.contains("use_tls") || json_truthy(smtp_section["use_tls"]);
        if (!address_ok(sender)) return {false, failure(QStringLiteral("invalid sender address"))};
        if (!address_ok(recipient_email))
            return {false, failure(QStringLiteral("invalid recipient address"))};

        QFile file(attachment_path);
        if (!file.open(QIODevice::ReadOnly)) {
            // The file may disappear between the check above and the open; the user then gets the
            // same message as if it had been missing from the start.
            if (!file.exists())
                return {false, QStringLiteral("附件文件不存在: ") + attachment_path};
            return {false, failure(cut(file.errorString()))};
        }
        // The attachment is held in memory as a whole, and its base64 form in the message takes
        // about a third more again.
        const QByteArray bytes = file.readAll();
        file.close();
        const QByteArray message = build_email_message(
            sender, recipient_email, subject, body, QFileInfo(attachment_path).fileName(), bytes);

        qCInfo(lcEmail).noquote() << "Sending" << QFileInfo(attachment_path).fileName() << "to"
                                  << recipient_email << "through" << smtp.host << smtp.port;
        EmailSendResult result = smtp_send(smtp, sender, password, recipient_email, message);
        // Only the success text is set here; a failure already carries the message made where it
        // occurred.
        if (result.success) {
            result.message = QStringLiteral("邮件已成功发送到: ") + recipient_email;
            qCInfo(lcEmail).noquote() << "Mail sent to" << recipient_email;
        }
        return result;
    } catch (const std::exception& e) {
        // Exceptions, for instance from the JSON library, end here and become an ordinary failed
        // result for the caller.
        qCWarning(lcEmail).noquote() << "Sending failed:" << e.what();
        return {false, failure(cut(QString::fromUtf8(e.what())))};
    }
}

}  // namespace wh
