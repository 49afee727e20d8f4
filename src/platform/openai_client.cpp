/*
 * Sends audio transcription and schema-bound chat requests over HTTP and turns every unusable
 * outcome into an OpenAIError. A client fixes its key, base address and transport at construction;
 * each call then builds a fresh request, hands it to the transport and blocks for the response.
 * Failed exchanges go through one shared thrower, while successful ones are checked step by step
 * before a value is read from the JSON. The free functions at the end build a temporary client for
 * a single call.
 */
#include "platform/openai_client.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include "platform/http.h"
#include "utils/secret_manager.h"

// The debug line under this category can be switched on with the Qt logging rule
// "platform.openai_client.debug=true".
Q_LOGGING_CATEGORY(lcOpenAI, "platform.openai_client")

namespace wh::openai {

namespace {

// Limits only the text of what(); the error's body() still carries the complete answer.
constexpr std::size_t MAX_BODY_IN_MESSAGE = 1000;

// Exact codes are tested before the ranges, otherwise 429 would be taken by the >= 400 test and
// reported as bad_request. For example, 503 gives server, 422 gives bad_request and 302 gives
// status.
ErrorKind _kind_for_status(long status) {
    if (status == 401) return ErrorKind::authentication;
    if (status == 403) return ErrorKind::permission_denied;
    if (status == 404) return ErrorKind::not_found;
    if (status == 429) return ErrorKind::rate_limit;
    if (status >= 500) return ErrorKind::server;
    if (status >= 400) return ErrorKind::bad_request;
    return ErrorKind::status;
}

// Turns a failed exchange into the error callers see.
[[noreturn]] void _throw_for(const http::Response& response) {
    // The first three kinds throw at once and leave the error's HTTP status at 0. The last two
    // break out, because there the status code and body describe the failure.
    switch (response.error) {
        case http::ErrorKind::timeout:
            throw OpenAIError(ErrorKind::timeout, "Request timeout: " + response.reason);
        case http::ErrorKind::cancelled:
            throw OpenAIError(ErrorKind::connection, "Connection error: request cancelled");
        case http::ErrorKind::transport:
            throw OpenAIError(ErrorKind::connection, "Connection error: " + response.reason);
        case http::ErrorKind::status:
        case http::ErrorKind::none:
            break;
    }
    // A copy, since the response is const. The shortened text must be built from it before the
    // throw below moves it into the error.
    std::string body = response.body;
    std::string shown =
        body.size() > MAX_BODY_IN_MESSAGE ? body.substr(0, MAX_BODY_IN_MESSAGE) + "..." : body;
    std::string message = "Error code: " + std::to_string(response.status);
    // With an empty body the message is just the code, such as "Error code: 500", without a
    // dangling dash.
    if (!shown.empty()) message += " - " + shown;
    throw OpenAIError(_kind_for_status(response.status), message, response.status, std::move(body));
}

// Shared by both calls. The content type is left out because one sends a multipart form and the
// other JSON.
http::Headers _headers(const QString& api_key) {
    return {{"Authorization", "Bearer " + api_key.toStdString()}, {"Accept", "application/json"}};
}

// The length counts bytes: a 250-byte answer is shown as its first 200 bytes plus "...", while one
// of exactly 200 is shown whole.
std::string _start_of(const std::string& text, std::size_t length = 200) {
    return text.size() > length ? text.substr(0, length) + "..." : text;
}

}  // namespace

QString base_url() {
    QString url = qEnvironmentVariable("OPENAI_BASE_URL").trimmed();
    // A school's own OpenAI-compatible service, set in its deployment settings.
    if (url.isEmpty()) url = deployment_setting(OPENAI_BASE_URL_ENTRY).trimmed();
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    // Tested again after the slashes are gone: a setting of just "/" is not blank above, but ends
    // up empty here and gives the default address.
    return url.isEmpty() ? QString::fromLatin1(DEFAULT_BASE_URL) : url;
}

OpenAIError::OpenAIError(ErrorKind kind, const std::string& message, long status, std::string body)
    : std::runtime_error(message), kind_(kind), status_(status), body_(std::move(body)) {}

// The switch has no default, so a compiler can warn when a new kind lacks a name. The return after
// it covers values outside the enumeration.
const char* OpenAIError::kind_name() const {
    switch (kind_) {
        case ErrorKind::missing_key:
            return "OpenAIError";
        case ErrorKind::authentication:
            return "AuthenticationError";
        case ErrorKind::permission_denied:
            return "PermissionDeniedError";
        case ErrorKind::not_found:
            return "NotFoundError";
        case ErrorKind::bad_request:
            return "BadRequestError";
        case ErrorKind::rate_limit:
            return "RateLimitError";
        case ErrorKind::server:
            return "InternalServerError";
        case ErrorKind::status:
            return "APIStatusError";
        case ErrorKind::connection:
            return "APIConnectionError";
        case ErrorKind::timeout:
            return "APITimeoutError";
        case ErrorKind::bad_response:
            return "APIResponseValidationError";
        case ErrorKind::local_file:
            return "FileError";
    }
    return "OpenAIError";
}

OpenAIClient::OpenAIClient(QString api_key, QString base_url,
                           std::shared_ptr<http::Transport> transport)
    : api_key_(api_key.trimmed()),
      base_url_(std::move(base_url)),
      transport_(http::transport_or_default(std::move(transport))) {
    // The key was trimmed in the initialiser list, so one made only of spaces also counts as
    // missing and fails here, before any request exists.
    if (api_key_.isEmpty()) {
        // Thrown from the constructor, so no client without a key can exist and the calls need not
        // check for it.
        throw OpenAIError(ErrorKind::missing_key, "No OpenAI API key was given");
    }
    while (base_url_.endsWith(QLatin1Char('/'))) base_url_.chop(1);
    if (base_url_.trimmed().isEmpty()) base_url_ = openai::base_url();
}

QString OpenAIClient::transcribe_audio(const QString& wav_path, const QString& model,
                                       const QString& language, const QString& prompt,
                                       std::chrono::milliseconds connect_timeout,
                                       std::chrono::seconds stall_timeout) const {
    // Checked before the request is built, so an unreadable recording is reported as local_file
    // and nothing is sent.
    const QFileInfo info(wav_path);
    if (!info.isFile() || !info.isReadable()) {
        throw OpenAIError(ErrorKind::local_file,
                          "Audio file not readable: " + wav_path.toStdString());
    }
    http::Request request;
    request.method = "POST";
    request.url = (base_url_ + QStringLiteral("/audio/transcriptions")).toStdString();
    request.headers = _headers(api_key_);
    request.connect_timeout = connect_timeout;
    // Zero means no limit on the whole exchange; the connect and stall limits are what end a stuck
    // upload.
    request.timeout = std::chrono::milliseconds(0);
    request.stall_timeout = stall_timeout;
    request.multipart.push_back(http::MultipartPart::file(
        "file", wav_path.toStdString(), "audio/wav", info.fileName().toStdString()));
    request.multipart.push_back(http::MultipartPart::field("model", model.toStdString()));
    if (!language.isEmpty()) {
        request.multipart.push_back(http::MultipartPart::field("language", language.toStdString()));
    }
    if (!prompt.isEmpty()) {
        request.multipart.push_back(http::MultipartPart::field("prompt", prompt.toStdString()));
    }

    const http::Response response = transport_->perform(request);
    // _throw_for never returns, so the code below handles only successful responses.
    if (!response.ok()) _throw_for(response);
    const auto answer = response.json();
    if (!answer || !answer->is_object()) {
        throw OpenAIError(ErrorKind::bad_response,
                          "Unexpected answer from the transcription service (not a JSON "
                          "object): " +
                              _start_of(response.body),
                          response.status, response.body);
    }
    // An empty string passes this check and is returned as an empty transcript; a missing or null
    // "text" is an error.
    const auto text = answer->find("text");
    if (text == answer->end() || !text->is_string()) {
        throw OpenAIError(ErrorKind::bad_response,
                          "Unexpected answer from the transcription service (no text): " +
                              _start_of(response.body),
                          response.status, response.body);
    }
    // Logs only the UTF-8 size, which keeps the spoken words out of the log.
    qCDebug(lcOpenAI) << "transcription received," << text->get<std::string>().size() << "bytes";
    return QString::fromStdString(text->get<std::string>());
}

ChatCompletionResult OpenAIClient::chat_completion_json_schema(
    const QString& model, double temperature, const Json& messages, const QString& schema_name,
    const Json& schema, bool strict, std::chrono::milliseconds timeout) const {
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["messages"] = messages;
    body["temperature"] = temperature;
    // The JSON library reads a braced list as an object only when each element is a pair starting
    // with a string. Breaking that pattern would silently produce an array.
    body["response_format"] = {
        {"type", "json_schema"},
        {"json_schema",
         {{"name", schema_name.toStdString()}, {"strict", strict}, {"schema", schema}}}};

    http::Request request;
    request.method = "POST";
    request.url = (base_url_ + QStringLiteral("/chat/completions")).toStdString();
    request.headers = _headers(api_key_);
    request.timeout = timeout;
    // Compact output with non-ASCII text left unescaped. The replace handler substitutes invalid
    // UTF-8, where the default one would throw an exception that is not an OpenAIError.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.content_type = "application/json";

    const http::Response response = transport_->perform(request);
    if (!response.ok()) _throw_for(response);
    const auto answer = response.json();
    if (!answer || !answer->is_object()) {
        throw OpenAIError(ErrorKind::bad_response,
                          "Unexpected answer from the chat service (not a JSON object): " +
                              _start_of(response.body),
                          response.status, response.body);
    }
    const auto choices = answer->find("choices");
    // The order matters: each test makes the next one valid, and the empty check must come before
    // element 0 is read.
    if (choices == answer->end() || !choices->is_array() || choices->empty() ||
        !(*choices)[0].is_object()) {
        throw OpenAIError(
            ErrorKind::bad_response,
            "Unexpected answer from the chat service (no choices): " + _start_of(response.body),
            response.status, response.body);
    }
    ChatCompletionResult result;
    result.raw = *answer;
    const Json& choice = (*choices)[0];
    const auto message = choice.find("message");
    // A missing message or null content is not a failure here: content and parsed stay absent, and
    // the caller can still look at raw.
    if (message != choice.end() && message->is_object()) {
        const auto content = message->find("content");
        if (content != message->end() && content->is_string()) {
            result.content = content->get<std::string>();
            // Parses without exceptions and marks bad input as discarded. Content {"text":"Hi"}
            // fills both fields, while plain Hello fills content and leaves parsed absent.
            Json parsed = Json::parse(*result.content, nullptr, false);
            if (!parsed.is_discarded()) result.parsed = std::move(parsed);
        }
    }
    return result;
}

QString transcribe_audio(const QString& wav_path, const QString& model, const QString& language,
                         const QString& prompt, const QString& api_key,
                         std::chrono::milliseconds connect_timeout,
                         std::chrono::seconds stall_timeout) {
    // The temporary client lives until this blocking call has returned. A blank key throws
    // missing_key from here, and the base address is worked out anew each time.
    return OpenAIClient(api_key).transcribe_audio(wav_path, model, language, prompt,
                                                  connect_timeout, stall_timeout);
}

ChatCompletionResult chat_completion_json_schema(const QString& model, double temperature,
                                                 const Json& messages, const QString& schema_name,
                                                 const Json& schema, const QString& api_key,
                                                 bool strict, std::chrono::milliseconds timeout) {
    // Here the key comes before strict, unlike in the method, which takes no key.
    return OpenAIClient(api_key).chat_completion_json_schema(model, temperature, messages,
                                                             schema_name, schema, strict, timeout);
}

}  // namespace wh::openai
