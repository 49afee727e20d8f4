// Stand-in for the two OpenAI operations the program uses:
//   POST /v1/audio/transcriptions   multipart (file, model, language, prompt) -> {"text": ...}
//   POST /v1/chat/completions       JSON with a json_schema response format -> a chat
//                                   completion whose message content matches the schema
// Keys: any non-empty bearer key is accepted unless the setting "openai_valid_keys" lists
// the accepted ones. Settings: "transcription_text" (the transcript returned).
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>

#include "devserver.h"

namespace wh::devserver {

// Answers speech-to-text and chat-completion requests with results built from the request and the
// settings, without calling a model. Both handlers check the bearer key, validate the body and
// stop at the first problem with an error in the service's shape. For chat, the last user message
// is split into existing text and transcript, then the JSON schema is walked recursively and each
// property is filled from those texts. The value is dumped to a string and wrapped as a
// completion. The shared State is read here for settings and not changed.
Json make_chat_completion(const Json& content, const std::string& model);

namespace {

const char* DEFAULT_TRANSCRIPT = "今天孩子们在户外玩了滑梯，大家一起分享了玩具。";

// The param and code arguments are Json so that a caller can pass nullptr: the field is then sent
// as JSON null and not left out.
void _openai_error(httplib::Response& res, int status, const std::string& message,
                   const std::string& type, const Json& param, const Json& code) {
    reply_json(
        res, status,
        {{"error", {{"message", message}, {"type", type}, {"param", param}, {"code", code}}}});
}

// Checks the bearer key; answers 401 and returns false when it is missing or refused.
bool _authorised(const State& state, const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // Searching backwards from position 0 can match at the very start alone, so this is a
    // starts-with test. A missing header and a bare "Bearer " (7 characters, the length of the
    // prefix) are both refused.
    if (header.rfind(prefix, 0) != 0 || header.size() == prefix.size()) {
        _openai_error(res, 401,
                      "You didn't provide an API key. You need to provide your API key in an "
                      "Authorization header using Bearer auth.",
                      "invalid_request_error", nullptr, nullptr);
        return false;
    }
    const std::string key = header.substr(prefix.size());
    const Json valid = state.setting("openai_valid_keys");
    // An absent, non-list or empty setting leaves the key unchecked. A list that holds no strings
    // matches nothing and so refuses each key.
    if (valid.is_array() && !valid.empty()) {
        for (const auto& accepted : valid) {
            if (accepted.is_string() && accepted.get<std::string>() == key) return true;
        }
        // Like the real service, the answer names the problem but never echoes the key.
        _openai_error(res, 401,
                      "Incorrect API key provided. You can find your API key in your "
                      "account settings.",
                      "invalid_request_error", nullptr, "invalid_api_key");
        return false;
    }
    return true;
}

// ---- plausible refined text from the user prompt ----------------------------------------

// The text after `heading` up to the next empty line.
QString _section(const QString& prompt, const QString& heading) {
    // The last occurrence of the heading counts, so an earlier mention of the same words in the
    // instructions is passed over.
    const qsizetype at = prompt.lastIndexOf(heading);
    if (at < 0) return {};
    const qsizetype start = at + heading.size();
    const qsizetype end = prompt.indexOf(QStringLiteral("\n\n"), start);
    // A length of -1 makes mid() run to the end, for a section with no empty line after it. With
    // heading "H:\n", the prompt "H:\nA\n\nB" gives "A".
    return prompt.mid(start, end < 0 ? -1 : end - start).trimmed();
}

QString _clean(QString text) {
    // The fillers are removed wherever they occur, also inside longer words. simplified() then
    // turns each run of white space, line breaks included, into one space: "嗯 今天  玩了" becomes "今天
    // 玩了".
    for (const char* filler : {"嗯", "啊", "那个"}) text.remove(QString::fromUtf8(filler));
    return text.simplified();
}

QStringList _sentences(const QString& text) {
    // A full stop splits just after a Latin letter and before white space, so "3.5" stays whole,
    // while "We played. We ate." gives "We played" and "We ate.".
    static const QRegularExpression breaks(
        QStringLiteral("[。！？!?；;\\n]+|(?<=[a-zA-Z])\\.\\s+"));
    QStringList out;
    for (QString piece : text.split(breaks, Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        if (piece.startsWith(QStringLiteral("- "))) piece = piece.mid(2).trimmed();
        if (!piece.isEmpty()) out << piece;
    }
    return out;
}

// The two parts of the user's prompt, trimmed but with the filler words still in them. Either may
// be empty.
struct PromptText {
    QString transcript;
    QString existing;
};

PromptText _prompt_text(const Json& messages) {
    QString user;
    for (const auto& message : messages) {
        // The loop runs on after a match, so the last user message with plain string content wins.
        // Content given as a list of parts is skipped.
        if (message.is_object() && message.value("role", std::string()) == "user" &&
            message.contains("content") && message.at("content").is_string()) {
            user = QString::fromStdString(message.at("content").get<std::string>());
        }
    }
    PromptText text;
    text.existing = _section(user, QStringLiteral("已有内容（必须保留）：\n"));
    text.transcript = _section(user, QStringLiteral("新转写文本：\n"));
    // This shorter heading is also the tail of the longer one above, so the longer one has to be
    // tried first and this one serves prompts without it.
    if (text.transcript.isEmpty()) text.transcript = _section(user, QStringLiteral("转写文本：\n"));
    // A prompt without any of the headings is taken whole as the transcript, so the answer still
    // reflects what was sent.
    if (text.transcript.isEmpty() && text.existing.isEmpty()) text.transcript = user.trimmed();
    return text;
}

// Declared ahead because arrays and values call each other: an array's items can be objects, whose
// properties can again be arrays.
Json _value_for(const Json& schema, const QString& key, const PromptText& text);

Json _string_for(const Json& schema, const QString& key, const PromptText& text) {
    // A schema with a list of allowed values gets the first of them whatever the text says, since
    // free text would not match the schema.
    if (schema.contains("enum") && schema.at("enum").is_array() && !schema.at("enum").empty()) {
        return schema.at("enum").at(0);
    }
    const QString transcript = _clean(text.transcript);
    const QString existing = _clean(text.existing);
    // A property called "name" takes the transcript alone, without punctuation or spaces: "小明。"
    // gives "小明". Existing text is not mixed in.
    if (key == QStringLiteral("name")) {
        QString name = transcript;
        name.remove(QRegularExpression(QStringLiteral("[\\p{P}\\s]+")));
        return name.toStdString();
    }
    // Existing text comes first and the transcript after it. The two early returns avoid a stray
    // space when one side is empty.
    if (existing.isEmpty()) return transcript.toStdString();
    if (transcript.isEmpty()) return existing.toStdString();
    return (existing + QStringLiteral(" ") + transcript).toStdString();
}

Json _array_for(const Json& schema, const PromptText& text) {
    QStringList items = _sentences(_clean(text.existing)) + _sentences(_clean(text.transcript));
    const int min_items = schema.value("minItems", 0);
    const int max_items = schema.value("maxItems", 1000);
    // With maxItems 2, the items a, b, c become a and "b，c". Working from the end keeps the order,
    // and the test for two items ensures that one is left to append to.
    while (items.size() > max_items && items.size() >= 2) {
        // Fold the overflow into the last kept item instead of dropping content.
        const QString last = items.takeLast();
        items.last() += QStringLiteral("，") + last;
    }
    // The loop above stops at one item, so a limit of zero needs this extra step.
    if (max_items == 0) items.clear();
    Json out = Json::array();
    const Json item_schema = schema.value("items", Json::object());
    for (const QString& item : items) {
        if (item_schema.value("type", std::string("string")) == "string") {
            out.push_back(item.toStdString());
        } else {
            // The single sentence is passed on as the transcript with no existing text, so the
            // strings inside an object item are filled from that sentence and not from the whole
            // prompt.
            out.push_back(_value_for(item_schema, {}, {item, {}}));
        }
    }
    // Short lists are padded up to minItems: one sentence with minItems 3 is followed by two
    // placeholders. Items that are not strings are built from empty text.
    while (static_cast<int>(out.size()) < min_items) {
        out.push_back(item_schema.value("type", std::string("string")) == "string"
                          ? Json(std::string("(no further details)"))
                          : _value_for(item_schema, {}, {}));
    }
    return out;
}

Json _value_for(const Json& schema, const QString& key, const PromptText& text) {
    // A schema object without a type is treated as an object. Something that is not an object at
    // all gets an empty type and ends as null at the bottom.
    const std::string type = schema.is_object() ? schema.value("type", std::string("object")) : "";
    if (type == "object") {
        Json out = Json::object();
        if (schema.contains("properties") && schema.at("properties").is_object()) {
            // Each listed property is filled, whether or not the schema requires it. All receive
            // the same text, and the property name is passed along for the special case in
            // _string_for.
            for (const auto& [name, property] : schema.at("properties").items()) {
                out[name] = _value_for(property, QString::fromStdString(name), text);
            }
        }
        return out;
    }
    if (type == "string") return _string_for(schema, key, text);
    if (type == "array") return _array_for(schema, text);
    if (type == "integer" || type == "number") return 0;
    if (type == "boolean") return false;
    return nullptr;
}

std::string _completion_id() {
    // The steady clock does not run backwards, so ids made at different ticks differ.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "chatcmpl-devserver" + std::to_string(now);
}

void _transcriptions(State& state, const httplib::Request& req, httplib::Response& res) {
    if (!_authorised(state, req, res)) return;
    if (!req.is_multipart_form_data()) {
        return _openai_error(res, 400, "Expected a multipart/form-data request.",
                             "invalid_request_error", nullptr, nullptr);
    }
    // A plain form field called "file" has no file name and is refused like a missing one, as is
    // an empty file.
    if (!req.has_file("file") || req.get_file_value("file").filename.empty() ||
        req.get_file_value("file").content.empty()) {
        return _openai_error(res, 400, "Missing required parameter: 'file'.",
                             "invalid_request_error", "file", nullptr);
    }
    if (!req.has_file("model") || req.get_file_value("model").content.empty()) {
        return _openai_error(res, 400, "Missing required parameter: 'model'.",
                             "invalid_request_error", "model", nullptr);
    }
    const Json text = state.setting("transcription_text", DEFAULT_TRANSCRIPT);
    // The default passed to setting() covers an absent setting, and this test covers one that is
    // present but not a string.
    reply_json(res, 200, {{"text", text.is_string() ? text : Json(DEFAULT_TRANSCRIPT)}});
}

void _chat_completions(State& state, const httplib::Request& req, httplib::Response& res) {
    if (!_authorised(state, req, res)) return;
    const auto body = parse_json(req.body);
    if (!body || !body->is_object()) {
        return _openai_error(res, 400, "We could not parse the JSON body of your request.",
                             "invalid_request_error", nullptr, nullptr);
    }
    if (!body->contains("model") || !body->at("model").is_string()) {
        return _openai_error(res, 400, "Missing required parameter: 'model'.",
                             "invalid_request_error", "model", nullptr);
    }
    if (!body->contains("messages") || !body->at("messages").is_array() ||
        body->at("messages").empty()) {
        return _openai_error(res, 400, "Missing required parameter: 'messages'.",
                             "invalid_request_error", "messages", nullptr);
    }
    const Json format = body->value("response_format", Json::object());
    Json content;
    if (format.is_object() && format.value("type", std::string()) == "json_schema") {
        const Json spec = format.value("json_schema", Json::object());
        // The schema's name is not used in the answer, but a request without it is refused so that
        // a client leaving it out notices.
        if (!spec.is_object() || !spec.contains("schema") || !spec.at("schema").is_object() ||
            !spec.contains("name")) {
            return _openai_error(res, 400,
                                 "Invalid 'response_format.json_schema': schema and name are "
                                 "required.",
                                 "invalid_request_error", "response_format", nullptr);
        }
        // The content of a chat message is text, so the built value is serialised and the client
        // has to parse it once more. The root has no property name, hence the empty key.
        content = dump(_value_for(spec.at("schema"), {}, _prompt_text(body->at("messages"))));
    } else {
        // Without a schema the answer is the cleaned transcript as plain text, and existing text
        // is not included.
        content = _clean(_prompt_text(body->at("messages")).transcript).toStdString();
    }
    reply_json(res, 200, make_chat_completion(content, body->at("model").get<std::string>()));
}

// The handlers keep a reference to the state, which therefore has to outlive the router.
void setup_openai(Router& router, State& state) {
    router.add(
        "POST", "/v1/audio/transcriptions",
        [&state](const auto& req, auto& res, const auto&) { _transcriptions(state, req, res); });
    router.add("POST", "/v1/chat/completions", [&state](const auto& req, auto& res, const auto&) {
        _chat_completions(state, req, res);
    });
}

}  // namespace

Json make_chat_completion(const Json& content, const std::string& model) {
    Json message = {{"role", "assistant"}};
    // Null and strings pass unchanged, and any other value is serialised, so the content field is
    // always null or text.
    message["content"] = content.is_null() || content.is_string() ? content : Json(dump(content));
    message["refusal"] = nullptr;
    const auto created = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // No tokens are counted, so the usage figures are zero but present for clients that read them.
    return {{"id", _completion_id()},
            {"object", "chat.completion"},
            {"created", created},
            {"model", model},
            {"choices", Json::array({{{"index", 0},
                                      {"message", message},
                                      {"logprobs", nullptr},
                                      {"finish_reason", "stop"}}})},
            {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}};
}

}  // namespace wh::devserver

DEVSERVER_MODULE(openai, &wh::devserver::setup_openai);
