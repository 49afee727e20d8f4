#include "devserver.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <cstdio>

namespace wh::devserver {

// ---- helpers ----------------------------------------------------------------------------

std::string dump(const Json& value) {
    // The replace handler turns invalid UTF-8 into the replacement character; the default handler
    // would throw while a reply is being built.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void reply_json(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(dump(body), "application/json");
}

std::optional<Json> parse_json(const std::string& body) {
    // With exceptions off, bad input yields a discarded value, which becomes nullopt. The text
    // "null" is valid JSON, so it gives a filled optional holding a null.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string base64_encode(const std::string& bytes) {
    // fromRawData borrows the bytes without copying them, which is enough here because toBase64
    // builds its own array before the call returns.
    const QByteArray encoded =
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    return encoded.toStdString();
}

std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    const QByteArray text = QByteArray::fromStdString(body);
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty()) continue;
        // Only the first equals sign splits, so "a=b=c" gives the value "b=c"; a pair without one
        // becomes a name with an empty value.
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Plus signs must become spaces before percent-decoding, or an encoded plus would be lost
        // as well: "1%2B2+3" decodes to "1+2 3".
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.emplace_back(QByteArray::fromPercentEncoding(name).toStdString(),
                            QByteArray::fromPercentEncoding(value).toStdString());
    }
    return fields;
}

namespace {

// A Json string accepts arbitrary bytes and checks them only when dumped, so a trial dump with the
// default strict handler reveals invalid UTF-8 by throwing.
bool _valid_utf8(const std::string& bytes) {
    const Json probe = bytes;
    try {
        (void)probe.dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

std::string _lower(std::string text) {
    // The cast to unsigned char is required because tolower has undefined behaviour for negative
    // values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Json _describe_request(const httplib::Request& request, std::uint64_t sequence) {
    Json entry = Json::object();
    entry["seq"] = sequence;
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["target"] = request.target;  // as sent: percent-encoding and query order kept
    Json query = Json::object();
    // Assignment by key keeps one value per name, so a repeated parameter shows only the last one
    // visited; the target above still holds them all.
    for (const auto& [name, value] : request.params) query[name] = value;
    entry["query"] = query;
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) headers[_lower(name)] = value;
    entry["headers"] = headers;

    const std::string content_type = _lower(request.get_header_value("Content-Type"));
    if (request.is_multipart_form_data()) {
        Json form = Json::object();
        for (const auto& [name, part] : request.files) {
            Json item = Json::object();
            if (!part.filename.empty()) item["filename"] = part.filename;
            item["content_type"] = part.content_type;
            item["size"] = part.content.size();
            if (_valid_utf8(part.content)) item["value"] = part.content;
            // Always present, so the exact bytes of a part can be recovered even when it is not
            // text and has no value entry.
            item["content_base64"] = base64_encode(part.content);
            form[name] = item;
        }
        entry["form"] = form;
    } else {
        entry["body"] = _valid_utf8(request.body) ? request.body : std::string();
        if (!_valid_utf8(request.body)) entry["body_base64"] = base64_encode(request.body);
        if (content_type.find("application/x-www-form-urlencoded") != std::string::npos) {
            Json form = Json::object();
            for (const auto& [name, value] : parse_form(request.body)) form[name] = value;
            entry["form"] = form;
        }
        // Tried whatever the content type says; an empty or non-JSON body simply leaves the entry
        // without this key.
        if (auto parsed = parse_json(request.body)) entry["json"] = *parsed;
    }
    return entry;
}

}  // namespace

// ---- router -----------------------------------------------------------------------------

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    // The pattern is compiled once here, so a malformed one throws at registration and not while a
    // request is served.
    routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

// Tries routes in the order they were added and runs the first whose method and whole path match,
// so a specific pattern must be added before a broader one. HEAD uses the GET routes. False means
// that no handler ran and the response is untouched.
bool Router::dispatch(const httplib::Request& request, httplib::Response& response) const {
    const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
    for (const Route& route : routes_) {
        if (route.method != method) continue;
        std::smatch match;
        if (std::regex_match(request.path, match, route.pattern)) {
            route.handler(request, response, match);
            return true;
        }
    }
    return false;
}

std::vector<ModuleEntry>& modules() {
    // A function-local static is built on first use, so entries can be added during static
    // initialization regardless of the order of source files.
    static std::vector<ModuleEntry> entries;
    return entries;
}

// ---- state ------------------------------------------------------------------------------

State::State(std::string state_file) : state_file_(std::move(state_file)) {
    if (state_file_.empty()) return;
    QFile file(QString::fromStdString(state_file_));
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "devserver: cannot read state file %s\n", state_file_.c_str());
        return;
    }
    if (auto parsed = parse_json(file.readAll().toStdString()); parsed && parsed->is_object()) {
        data_ = *parsed;
    } else {
        std::fprintf(stderr, "devserver: state file %s is not a JSON object; starting empty\n",
                     state_file_.c_str());
    }
}

Json State::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void State::merge_config(const Json& patch) {
    std::lock_guard lock(mutex_);
    // The merge is shallow: patching {"a": {"x": 1}} with {"a": {"y": 2}} leaves only y under a.
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
            config_.erase(key);
        } else {
            config_[key] = value;
        }
    }
}

Json State::setting(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(mutex_);
    const auto found = config_.find(key);
    return found == config_.end() ? fallback : *found;
}

// The change and the save happen under one lock, so other threads never see or write a half-made
// change. If the callback throws, the save is skipped but edits already made stay in memory.
void State::update(const std::function<void(Json& data)>& change) {
    std::lock_guard lock(mutex_);
    change(data_);
    save_locked();
}

Json State::read(const std::function<Json(const Json& data)>& query) const {
    std::lock_guard lock(mutex_);
    return query(data_);
}

// The caller must already hold the mutex, as update and reset do.
void State::save_locked() const {
    if (state_file_.empty()) return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous contents in place.
    QSaveFile file(QString::fromStdString(state_file_));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(
        QByteArray::fromStdString(data_.dump(2, ' ', false, Json::error_handler_t::replace)));
    if (!file.commit()) {
        std::fprintf(stderr, "devserver: cannot write state file %s\n", state_file_.c_str());
    }
}

void State::record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    // The sequence number keeps rising when old entries are dropped and after a reset, so it is
    // not an index into the list.
    received_.push_back(_describe_request(request, ++sequence_));
    // A long interactive session keeps only the latest requests.
    constexpr std::size_t MAX_RECORDED = 500;
    if (received_.size() > MAX_RECORDED) received_.erase(received_.begin());
}

Json State::received(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& entry : received_) {
        // An empty filter matches everything; otherwise the comparison is exact, and the stored
        // method is the one received, so HEAD is not listed under GET.
        if (!method.empty() && entry["method"] != method) continue;
        if (!path.empty() && entry["path"] != path) continue;
        out.push_back(entry);
    }
    return out;
}

void State::enqueue(QueuedAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

// Takes the oldest queued answer that fits. An empty method fits every method, and a regex, when
// set, replaces the plain path comparison and must match the whole path.
std::optional<QueuedAnswer> State::take_queued(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!it->method.empty() && it->method != method) continue;
        const bool path_matches =
            it->path_re ? std::regex_match(path, *it->path_re) : it->path == path;
        if (!path_matches) continue;
        // Copied before the count drops because erasing destroys the element. With times 2, the
        // first call leaves 1 and the second reaches 0 and removes it.
        QueuedAnswer answer = *it;
        if (--it->times <= 0) queue_.erase(it);
        return answer;
    }
    return std::nullopt;
}

Json State::queued() const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& answer : queue_) {
        Json item = answer.spec;
        // Shows what is left, not what was asked for: a spec with times 3 that was used once
        // reports 2.
        item["remaining"] = answer.times;
        out.push_back(item);
    }
    return out;
}

void State::reset() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    received_ = Json::array();
    config_ = Json::object();
    data_ = Json::object();
    // Changing the generation is what lets a sleeping request tell a reset from a spurious
    // wake-up.
    ++generation_;
    // Saves the emptied data too, so a restart does not bring the old contents back from the state
    // file.
    save_locked();
    wake_.notify_all();
}

void State::sleep_for(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = generation_;
    // The wait releases the mutex, so other requests proceed during the delay. It ends early when
    // the generation differs from the one noted on entry, and at once if shutdown has already
    // begun.
    wake_.wait_for(lock, delay, [&] { return stopping_ || generation_ != generation; });
}

void State::shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

// ---- dispatch ---------------------------------------------------------------------------

void handle_request(State& state, const Router& control, const Router& routes,
                    const httplib::Request& request, httplib::Response& response) {
    // The trailing slash in the prefix test keeps a path such as "/_controls" an ordinary request.
    // Control calls return before recording and queue matching, so inspecting the server neither
    // adds entries nor uses up answers.
    if (request.path == "/_control" || request.path.rfind("/_control/", 0) == 0) {
        // Modules add their own control operations to their routes.
        if (!control.dispatch(request, response) && !routes.dispatch(request, response)) {
            reply_json(response, 404, {{"error", "no such control operation"}});
        }
        return;
    }
    // Recorded before any delay, so a test can see the request while its answer is still being
    // held back.
    state.record(request);
    if (state.verbose) {
        std::fprintf(stderr, "devserver: %s %s\n", request.method.c_str(), request.path.c_str());
    }
    std::string reply_fault;
    if (auto queued = state.take_queued(request.method, request.path)) {
        if (queued->delay.count() > 0) state.sleep_for(queued->delay);
        if (!queued->passthrough) {
            response.status = queued->status;
            for (const auto& [name, value] : queued->headers) response.set_header(name, value);
            response.set_content(queued->body, queued->content_type);
            return;
        }
        // Reached only for a queued entry without an answer of its own: the delay has passed and
        // the route below still does its work.
        reply_fault = queued->reply_fault;
    }
    const bool routed = routes.dispatch(request, response);
    if (routed && reply_fault == "cut") {
        const std::string body = response.body;
        const std::string type = response.get_header_value("Content-Type");
        // Integer division rounds down, so a 5-byte body is cut to 2 bytes and a 1-byte body to
        // none.
        response.set_content(body.substr(0, body.size() / 2), type.empty() ? "text/plain" : type);
    } else if (routed && reply_fault == "drop") {
        // The provider refuses to write: the server closes the connection after the headers.
        const std::string type = response.get_header_value("Content-Type");
        // An empty body is announced as one byte, since a length of zero would leave nothing for
        // the client to miss.
        const std::size_t length = std::max<std::size_t>(1, response.body.size());
        response.body.clear();
        response.set_content_provider(
            length, type.empty() ? "text/plain" : type,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    // A reply fault applies only to a routed answer, so this 404 goes out whole even if one was
    // queued.
    if (!routed) {
        reply_json(response, 404,
                   {{"error",
                     {{"message", "No route for " + request.method + " " + request.path},
                      {"type", "invalid_request_error"},
                      {"code", "not_found"}}}});
    }
}

}  // namespace wh::devserver
