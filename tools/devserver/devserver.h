#pragma once
// wrenhollow-devserver: a loopback stand-in for the outside services that have no local
// peer. Each group of endpoints lives in its own file of this folder and registers itself
// with DEVSERVER_MODULE(name, function); the function adds its routes to the Router and
// keeps whatever it needs in the shared State.
//
// Every request outside /_control is recorded (tests read it back through the control API)
// and may be answered from the queue of prepared answers before the routes are tried.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "utils/json_util.h"

namespace wh::devserver {

// A member of a stored record as text: strings as they are, other values as JSON, absent or
// null as the empty text.
inline std::string record_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

class State;

// Route handler: the request, the answer to fill, and the path's regex captures.
using Handler =
    std::function<void(const httplib::Request&, httplib::Response&, const std::smatch&)>;

class Router {
  public:
    // `pattern` must match the whole path (ECMAScript regex).
    void add(const std::string& method, const std::string& pattern, Handler handler);
    // True when a route handled the request.
    bool dispatch(const httplib::Request& request, httplib::Response& response) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

// A prepared answer, consumed by the next matching request(s).
struct QueuedAnswer {
    std::string method;                 // empty: any method
    std::string path;                   // exact path, or
    std::optional<std::regex> path_re;  // a regex the whole path must match
    std::chrono::milliseconds delay{0};
    bool passthrough = false;  // only delay; the route then answers as usual
    // With passthrough: what becomes of the route's answer after the route ran (and stored
    // what it stores). "drop": the status line and headers are sent, then the connection is
    // closed before the body (a reply lost on the way); "cut": the body is cut to half its
    // length (JSON cut short) and sent as it is. Empty: the answer as it is.
    std::string reply_fault;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int times = 1;
    Json spec;  // as it was given, for listing
};

class State {
  public:
    explicit State(std::string state_file = {});

    // Settings changed by tests (POST /_control/config); reset() clears them.
    Json config() const;
    void merge_config(const Json& patch);
    // A setting, or `fallback` when unset.
    Json setting(const std::string& key, const Json& fallback = nullptr) const;

    // Persistent data of the modules (kept in the --state file when one is given).
    // `update` runs under the state's lock and saves the file afterwards.
    void update(const std::function<void(Json& data)>& change);
    Json read(const std::function<Json(const Json& data)>& query) const;

    void record(const httplib::Request& request);
    // Recorded requests, oldest first, optionally filtered by method and path.
    Json received(const std::string& method = {}, const std::string& path = {}) const;

    void enqueue(QueuedAnswer answer);
    std::optional<QueuedAnswer> take_queued(const std::string& method, const std::string& path);
    Json queued() const;

    // Clears the queue, the received requests, the settings and the data.
    void reset();

    // Waits for `delay`, returning early when the server stops or the state is reset.
    void sleep_for(std::chrono::milliseconds delay);
    void shutdown();

    int port = 0;
    bool verbose = false;

  private:
    void save_locked() const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::string state_file_;
    Json config_ = Json::object();
    Json data_ = Json::object();
    Json received_ = Json::array();
    std::uint64_t sequence_ = 0;
    std::vector<QueuedAnswer> queue_;
};

using ModuleSetup = void (*)(Router& router, State& state);
struct ModuleEntry {
    const char* name;
    ModuleSetup setup;
};
std::vector<ModuleEntry>& modules();
struct ModuleRegistrar {
    ModuleRegistrar(const char* name, ModuleSetup setup) { modules().push_back({name, setup}); }
};
#define DEVSERVER_MODULE(name, setup) \
    static const ::wh::devserver::ModuleRegistrar devserver_module_registrar_##name(#name, setup)

// Sets a JSON answer.
void reply_json(httplib::Response& response, int status, const Json& body);
// The body parsed as JSON, absent when it is not JSON.
std::optional<Json> parse_json(const std::string& body);
std::string base64_encode(const std::string& bytes);
// name -> value of an application/x-www-form-urlencoded body.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body);
std::string dump(const Json& value);  // compact, non-ASCII unescaped

// The test control API under /_control (control_api.cpp).
void setup_control_routes(Router& control, State& state);

// Answers a request from the queue or the routes (404 when none matches); records it first.
void handle_request(State& state, const Router& control, const Router& routes,
                    const httplib::Request& request, httplib::Response& response);

}  // namespace wh::devserver
