// The control API that tests use to steer the stand-in:
//   GET  /_control/health                     {"ok": true, "port": N}
//   POST /_control/queue                      one answer spec or a list of them (below)
//   GET  /_control/queue                      the answers still queued
//   GET  /_control/requests?method=&path=     {"requests": [...]} received, oldest first
//   POST /_control/config                     merges settings (a null value removes one)
//   GET  /_control/config
//   GET  /_control/data                       the modules' data
//   POST /_control/data                       merges top-level keys into it (null removes)
//   POST /_control/reset                      clears queue, requests, settings and data
//
// Answer spec: {"method": "POST", "path": "/v1/chat/completions" | "path_regex": "...",
//   "status": 200, "body": <JSON value, or a string sent as it is>, "content_type": "...",
//   "headers": {"Retry-After": "1"}, "delay_ms": 0, "times": 1,
//   "chat_content": <string or JSON: a whole chat completion whose message content is it>}.
// A spec with only a delay (no status, body or chat_content) delays the request and then
// lets the route answer as usual. "reply_fault": "drop" | "cut" (only without an answer of
// its own) lets the route answer, then loses that answer after its headers ("drop") or sends
// only the first half of its body ("cut"): the service did the work, the reply did not
// arrive whole.
#include "devserver.h"

namespace wh::devserver {

// Defined with the OpenAI endpoints: a chat completion answer whose message content is
// `content` (null for a message without content).
Json make_chat_completion(const Json& content, const std::string& model);

namespace {

std::optional<std::string> _parse_answer(const Json& spec, QueuedAnswer& answer) {
    if (!spec.is_object()) return "an answer spec must be a JSON object";
    answer.spec = spec;
    answer.method = spec.value("method", std::string());
    if (spec.contains("path_regex")) {
        try {
            answer.path_re = std::regex(spec.at("path_regex").get<std::string>());
        } catch (const std::exception& error) {
            return std::string("bad path_regex: ") + error.what();
        }
    } else if (spec.contains("path") && spec.at("path").is_string()) {
        answer.path = spec.at("path").get<std::string>();
    } else {
        return "path or path_regex is required";
    }
    answer.delay = std::chrono::milliseconds(spec.value("delay_ms", 0));
    answer.times = std::max(1, spec.value("times", 1));
    const bool has_answer =
        spec.contains("status") || spec.contains("body") || spec.contains("chat_content");
    answer.passthrough = !has_answer;
    answer.reply_fault = spec.value("reply_fault", std::string());
    if (!answer.reply_fault.empty()) {
        if (has_answer) return "reply_fault needs the route's own answer (no status or body)";
        if (answer.reply_fault != "drop" && answer.reply_fault != "cut")
            return "reply_fault must be \"drop\" or \"cut\"";
    }
    answer.status = spec.value("status", 200);
    if (spec.contains("chat_content")) {
        answer.body = dump(make_chat_completion(
            spec.at("chat_content"), spec.value("model", std::string("gpt-4o-2024-08-06"))));
    } else if (spec.contains("body")) {
        const Json& body = spec.at("body");
        answer.body = body.is_string() ? body.get<std::string>() : dump(body);
    }
    answer.content_type = spec.value("content_type", std::string("application/json"));
    if (spec.contains("headers") && spec.at("headers").is_object()) {
        for (const auto& [name, value] : spec.at("headers").items()) {
            answer.headers.emplace_back(name,
                                        value.is_string() ? value.get<std::string>() : dump(value));
        }
    }
    return std::nullopt;
}

}  // namespace

void setup_control_routes(Router& control, State& state) {
    control.add("GET", "/_control/health", [&state](const auto&, auto& res, const auto&) {
        reply_json(res, 200, {{"ok", true}, {"port", state.port}});
    });

    control.add("POST", "/_control/queue", [&state](const auto& req, auto& res, const auto&) {
        const auto body = parse_json(req.body);
        if (!body) return reply_json(res, 400, {{"error", "body must be JSON"}});
        const Json specs = body->is_array() ? *body : Json::array({*body});
        std::vector<QueuedAnswer> answers;
        for (const auto& spec : specs) {
            QueuedAnswer answer;
            if (auto error = _parse_answer(spec, answer)) {
                return reply_json(res, 400, {{"error", *error}});
            }
            answers.push_back(std::move(answer));
        }
        for (auto& answer : answers) state.enqueue(std::move(answer));
        reply_json(res, 200, {{"queued", answers.size()}});
    });

    control.add("GET", "/_control/queue", [&state](const auto&, auto& res, const auto&) {
        reply_json(res, 200, {{"queue", state.queued()}});
    });

    control.add("GET", "/_control/requests", [&state](const auto& req, auto& res, const auto&) {
        reply_json(res, 200,
                   {{"requests",
                     state.received(req.get_param_value("method"), req.get_param_value("path"))}});
    });

    control.add("POST", "/_control/config", [&state](const auto& req, auto& res, const auto&) {
        const auto body = parse_json(req.body);
        if (!body || !body->is_object()) {
            return reply_json(res, 400, {{"error", "body must be a JSON object"}});
        }
        state.merge_config(*body);
        reply_json(res, 200, {{"config", state.config()}});
    });

    control.add("GET", "/_control/config", [&state](const auto&, auto& res, const auto&) {
        reply_json(res, 200, {{"config", state.config()}});
    });

    control.add("GET", "/_control/data", [&state](const auto&, auto& res, const auto&) {
        reply_json(res, 200, {{"data", state.read([](const Json& data) { return data; })}});
    });

    control.add("POST", "/_control/data", [&state](const auto& req, auto& res, const auto&) {
        const auto body = parse_json(req.body);
        if (!body || !body->is_object()) {
            return reply_json(res, 400, {{"error", "body must be a JSON object"}});
        }
        state.update([&](Json& data) {
            for (const auto& [key, value] : body->items()) {
                if (value.is_null()) {
                    data.erase(key);
                } else {
                    data[key] = value;
                }
            }
        });
        reply_json(res, 200, {{"data", state.read([](const Json& data) { return data; })}});
    });

    control.add("POST", "/_control/reset", [&state](const auto&, auto& res, const auto&) {
        state.reset();
        reply_json(res, 200, {{"ok", true}});
    });
}

}  // namespace wh::devserver
