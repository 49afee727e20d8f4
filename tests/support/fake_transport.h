#pragma once
// A scripted HTTP transport for in-process tests of the clients and the logic above them: a
// table of answers by method and URL pattern, each with a status, a body, an error kind and a
// delay, used a given number of times (in table order, so "a 503, then the answer" is two
// rows); every request is recorded. A request no row answers goes to the fallback transport
// when one is given (a recording pass-through to a real peer), else fails as a transport
// failure naming the URL.
//
// A row with an error kind other than none/status and a body hands that body to a streaming
// sink before failing: a body cut half-way.
#include <QRegularExpression>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace wh::test {

class FakeTransport : public http::Transport {
  public:
    struct Rule {
        std::string method;       // empty: any method
        std::string url_pattern;  // a regular expression searched in the URL
        long status = 200;
        std::string body;
        http::ErrorKind error = http::ErrorKind::none;  // none/status follow `status`
        std::chrono::milliseconds delay{0};
        int times = -1;  // uses left; -1: any number
    };

    struct Recorded {
        std::string method;
        std::string url;
        std::string body;
        http::Headers headers;
    };

    explicit FakeTransport(std::vector<Rule> rules = {},
                           std::shared_ptr<http::Transport> fallback = nullptr)
        : rules_(std::move(rules)), fallback_(std::move(fallback)) {}

    void add(Rule rule) {
        const std::lock_guard<std::mutex> lock(mutex_);
        rules_.push_back(std::move(rule));
    }

    http::Response perform(const http::Request& request) override {
        std::optional<Rule> rule;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            recorded_.push_back({request.method.empty() ? "GET" : request.method, request.url,
                                 request.body.value_or(std::string()), request.headers});
            for (Rule& candidate : rules_) {
                if (candidate.times == 0) continue;
                if (!candidate.method.empty() && candidate.method != recorded_.back().method)
                    continue;
                if (!QRegularExpression(QString::fromStdString(candidate.url_pattern))
                         .match(QString::fromStdString(request.url))
                         .hasMatch())
                    continue;
                if (candidate.times > 0) --candidate.times;
                rule = candidate;
                break;
            }
        }
        if (!rule) {
            if (fallback_) return fallback_->perform(request);
            http::Response response;
            response.error = http::ErrorKind::transport;
            response.reason = "no scripted answer for " + request.url;
            return response;
        }
        if (rule->delay.count() > 0) std::this_thread::sleep_for(rule->delay);
        http::Response response;
        response.effective_url = request.url;
        const bool answered =
            rule->error == http::ErrorKind::none || rule->error == http::ErrorKind::status;
        if (!answered) {
            response.error = rule->error;
            response.reason = "scripted failure";
            if (request.sink && !rule->body.empty())
                request.sink(rule->body.data(), rule->body.size());
            else
                response.body = rule->body;
            return response;
        }
        response.status = rule->status;
        const bool success = rule->status >= 200 && rule->status < 300;
        response.error = success ? http::ErrorKind::none : http::ErrorKind::status;
        response.headers = {{"content-type", "application/json"}};
        if (success && request.sink) {
            if (!rule->body.empty() && !request.sink(rule->body.data(), rule->body.size())) {
                response.error = http::ErrorKind::cancelled;
                response.reason = "cancelled";
            }
        } else {
            response.body = rule->body;
        }
        return response;
    }

    std::vector<Recorded> requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return recorded_;
    }
    // Requests whose URL holds `part` (all when empty).
    std::size_t count(const std::string& part = {}) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const Recorded& r : recorded_)
            if (part.empty() || r.url.find(part) != std::string::npos) ++n;
        return n;
    }
    void clear_requests() {
        const std::lock_guard<std::mutex> lock(mutex_);
        recorded_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::shared_ptr<http::Transport> fallback_;
    std::vector<Recorded> recorded_;
};

}  // namespace wh::test
