#pragma once
// Client for the two OpenAI operations the program uses: audio transcription and chat
// completion with a strict JSON-schema answer. The base address is OPENAI_BASE_URL (trimmed,
// trailing slashes removed) when set, else the deployment's `openai_base_url`, else
// https://api.openai.com/v1.
//
// Calls block (make them on worker threads) and throw OpenAIError on failure. The API key is
// given by the caller and never logged or put into a failure text.
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/http.h"
#include "utils/json_util.h"

namespace wh::openai {

inline constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com/v1";

// Transcription's limits: connecting, and time without progress (no total limit).
inline constexpr std::chrono::milliseconds TRANSCRIPTION_CONNECT_TIMEOUT{15000};
inline constexpr std::chrono::seconds TRANSCRIPTION_STALL_TIMEOUT{60};

// OPENAI_BASE_URL, else the `openai_base_url` of configs/config_deployment.json, trimmed
// without trailing slashes; DEFAULT_BASE_URL when both are unset or blank.
QString base_url();

enum class ErrorKind {
    missing_key,        // no API key given
    authentication,     // 401
    permission_denied,  // 403
    not_found,          // 404
    bad_request,        // other 4xx (400, 409, 422, ...)
    rate_limit,         // 429
    server,             // 5xx
    status,             // any other non-2xx status
    connection,         // transport failure: DNS, refused, TLS, reset
    timeout,            // connect or total time-out
    bad_response,       // a 2xx answer that is not of the expected shape
    local_file,         // the audio file cannot be read
};

// Failure of an OpenAI call. what() is the failure text (UTF-8):
//   status errors: "Error code: <status> - <answer body>"  (e.g. "Error code: 401 - {...}")
//   time-out:      "Request timeout: <reason>"
//   connection:    "Connection error: <reason>"
//   others:        a short description.
// So the texts carry "401", "429" or "timeout" for callers that classify on text.
class OpenAIError : public std::runtime_error {
  public:
    OpenAIError(ErrorKind kind, const std::string& message, long status = 0, std::string body = {});
    ErrorKind kind() const { return kind_; }
    long status() const { return status_; }            // HTTP status, 0 when none
    const std::string& body() const { return body_; }  // answer body of a status error
    QString message() const { return QString::fromUtf8(what()); }
    // "AuthenticationError", "RateLimitError", "APITimeoutError", ...
    const char* kind_name() const;
    bool is_authentication_like() const {
        return kind_ == ErrorKind::authentication || kind_ == ErrorKind::permission_denied ||
               kind_ == ErrorKind::missing_key;
    }

  private:
    ErrorKind kind_;
    long status_;
    std::string body_;
};

// The answer of a chat completion: the first choice's message content, and that content
// parsed as JSON when it is JSON.
struct ChatCompletionResult {
    std::optional<std::string> content;  // absent when the message has no content
    std::optional<Json> parsed;          // absent when there is no content or it is not JSON
    Json raw;                            // the whole answer
};

class OpenAIClient {
  public:
    // Throws OpenAIError(missing_key) when the key is blank. An empty base address means
    // base_url() at construction time.
    // `transport` null: the pooled default one.
    explicit OpenAIClient(QString api_key, QString base_url = {},
                          std::shared_ptr<http::Transport> transport = nullptr);

    const QString& base_address() const { return base_url_; }

    // POST {base}/audio/transcriptions as multipart/form-data with the parts file (the WAV
    // bytes, "audio/wav"), model, language and prompt (these three only when not empty);
    // returns the answer's "text" (possibly empty). A take of a minute is several megabytes, so
    // there is no limit on the whole exchange: it fails only when connecting takes longer than
    // `connect_timeout` or nothing moves for `stall_timeout` (a slow uplink that keeps sending
    // is waited for).
    QString transcribe_audio(
        const QString& wav_path, const QString& model, const QString& language,
        const QString& prompt,
        std::chrono::milliseconds connect_timeout = TRANSCRIPTION_CONNECT_TIMEOUT,
        std::chrono::seconds stall_timeout = TRANSCRIPTION_STALL_TIMEOUT) const;

    // POST {base}/chat/completions with model, messages (a JSON array of {role, content}),
    // temperature and response_format {type: "json_schema", json_schema: {name, strict,
    // schema}}.
    ChatCompletionResult chat_completion_json_schema(
        const QString& model, double temperature, const Json& messages, const QString& schema_name,
        const Json& schema, bool strict = true,
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    QString api_key_;
    QString base_url_;
    std::shared_ptr<http::Transport> transport_;
};

// One-shot forms of the two calls (a client with base_url()).
QString transcribe_audio(const QString& wav_path, const QString& model, const QString& language,
                         const QString& prompt, const QString& api_key,
                         std::chrono::milliseconds connect_timeout = TRANSCRIPTION_CONNECT_TIMEOUT,
                         std::chrono::seconds stall_timeout = TRANSCRIPTION_STALL_TIMEOUT);
ChatCompletionResult chat_completion_json_schema(
    const QString& model, double temperature, const Json& messages, const QString& schema_name,
    const Json& schema, const QString& api_key, bool strict = true,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace wh::openai
