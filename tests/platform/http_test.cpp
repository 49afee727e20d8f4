// Real loopback exchanges through the libcurl wrapper: bodies of every kind, the three kinds
// of failure kept apart, streamed downloads, threads, proxies and the TLS trust rule.
#include "platform/http.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/loopback_http_server.h"
#include "support/tls_test_ca.h"

namespace wh::http {
namespace {

using namespace std::chrono_literals;
using wh::test::LoopbackHttpServer;

// Sets (or, with nullptr, removes) an environment variable for one scope.
using wh::test::ScopedEnv;

Json describe_request(const httplib::Request& req) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers)
        headers[QString::fromStdString(name).toLower().toStdString()] = value;
    Json params = Json::object();
    for (const auto& [name, value] : req.params) params[name] = value;
    Json files = Json::object();
    for (const auto& [name, part] : req.files) {
        files[name] = {
            {"filename", part.filename},
            {"content_type", part.content_type},
            {"content_hex", QByteArray::fromStdString(part.content).toHex().toStdString()}};
    }
    return {{"method", req.method}, {"path", req.path}, {"body", req.body},
            {"headers", headers},   {"params", params}, {"files", files}};
}

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 256);
    return bytes;
}

class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add_routes(server_.server());
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override {
        release_ = true;
        server_.stop();
    }

    void add_routes(httplib::Server& s) {
        s.Get("/text", [](const auto&, auto& res) {
            res.set_header("X-Reply", "yes");
            res.set_content("hello", "text/plain");
        });
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(describe_request(req).dump(), "application/json");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
        s.Get(R"(/status/(\d+))", [](const auto& req, auto& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(R"({"error":"status )" + std::string(req.matches[1]) + "\"}",
                            "application/json");
        });
        s.Get("/redirect", [](const auto&, auto& res) { res.set_redirect("/text"); });
        // The client's port: the same for requests that came over one connection.
        const auto peer = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        };
        s.Get("/peer", peer);
        s.Options("/", [this](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(root_delay_ms_.load()));
            const std::lock_guard<std::mutex> lock(root_mutex_);
            root_calls_.push_back(req.method + " " + std::to_string(req.remote_port) + " " +
                                  req.get_header_value("Authorization"));
            res.status = 404;
        });
        s.Post("/peer", peer);
        s.Get("/slow", [this](const auto&, auto& res) {
            for (int i = 0; i < 500 && !release_; ++i) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        s.Get("/download/length", [this](const auto&, auto& res) {
            res.set_content_provider(payload_.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, auto& sink) {
                                         const std::size_t n = std::min<std::size_t>(length, 4096);
                                         sink.write(payload_.data() + offset, n);
                                         return true;
                                     });
        });
        s.Get("/download/chunked", [this](const auto&, auto& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, auto& sink) {
                    if (offset >= payload_.size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t n = std::min<std::size_t>(payload_.size() - offset, 4096);
                    sink.write(payload_.data() + offset, n);
                    return true;
                });
        });
        // A slow transfer that keeps moving: a few bytes every quarter second for 2 s.
        s.Get("/trickle", [this](const auto&, auto& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t offset, auto& sink) {
                                                 if (offset >= 16 || release_) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::this_thread::sleep_for(250ms);
                                                 sink.write("ab", 2);
                                                 return true;
                                             });
        });
        // Accepts the request and sends nothing for 20 s, then answers.
        s.Get("/silent", [this](const auto&, auto& res) {
            for (int i = 0; i < 2000 && !release_; ++i) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        s.Get("/download/stall", [this](const auto&, auto& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t offset, auto& sink) {
                                                 if (offset == 0) {
                                                     sink.write(payload_.data(), 1000);
                                                     return true;
                                                 }
                                                 for (int i = 0; i < 500 && !release_; ++i) {
                                                     std::this_thread::sleep_for(10ms);
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
        });
    }

    Json echo_of(const Response& response) {
        EXPECT_TRUE(response.ok()) << response.describe().toStdString();
        return response.json().value_or(Json());
    }

    ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
    ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1,localhost"};
    std::atomic_bool release_{false};
    std::vector<std::string> root_calls() {
        const std::lock_guard<std::mutex> lock(root_mutex_);
        return root_calls_;
    }
    std::atomic_int root_delay_ms_{0};
    std::mutex root_mutex_;
    std::vector<std::string> root_calls_;  // "METHOD port authorization" of requests for "/"
    const std::string payload_ = pattern_bytes(100000);
    LoopbackHttpServer server_;
};

TEST_F(HttpTest, GetReturnsBodyStatusAndHeaders) {
    const Response response = get(server_.url("/text"), {{"X-Custom", "abc"}});
    ASSERT_TRUE(response.ok()) << response.describe().toStdString();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.header("x-reply"), std::optional<std::string>("yes"));
    EXPECT_EQ(response.header("X-REPLY"), std::optional<std::string>("yes"));
    EXPECT_FALSE(response.header("x-missing").has_value());

    const Json echoed = echo_of(get(server_.url("/echo?a=1"), {{"X-Custom", "abc"}}));
    EXPECT_EQ(echoed["headers"]["x-custom"], "abc");
    EXPECT_EQ(echoed["params"]["a"], "1");
}

TEST_F(HttpTest, JsonBodyForEveryMethod) {
    const Json body = {{"name", "小明"}, {"count", 3}, {"nested", {{"ok", true}}}};
    for (const std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        const Json echoed = echo_of(
            send_json(method, server_.url("/echo"), body, {{"Authorization", "Bearer token"}}));
        EXPECT_EQ(echoed["method"], method);
        EXPECT_EQ(echoed["headers"]["content-type"], "application/json; charset=utf-8");
        EXPECT_EQ(echoed["headers"]["authorization"], "Bearer token");
        EXPECT_EQ(Json::parse(echoed["body"].get<std::string>()), body);
        // Raw UTF-8 on the wire, not \u escapes.
        EXPECT_NE(echoed["body"].get<std::string>().find("小明"), std::string::npos);
    }
    // A PUT without a body still says how long it is.
    Request empty_put;
    empty_put.method = "PUT";
    empty_put.url = server_.url("/echo");
    const Json echoed = echo_of(perform(empty_put));
    EXPECT_EQ(echoed["method"], "PUT");
    EXPECT_EQ(echoed["headers"]["content-length"], "0");
}

TEST_F(HttpTest, FormBodyIsUrlencoded) {
    const Json echoed = echo_of(post_form(
        server_.url("/echo"), {{"grant_type", "a b&c=d"}, {"名字", "小红"}, {"empty", ""}}));
    EXPECT_EQ(echoed["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(echoed["params"]["grant_type"], "a b&c=d");
    EXPECT_EQ(echoed["params"]["名字"], "小红");
    EXPECT_EQ(echoed["params"]["empty"], "");
    EXPECT_EQ(encode_form({{"a b", "x/y~z"}}), "a%20b=x%2Fy~z");
}

TEST_F(HttpTest, MultipartPartsArriveIntact) {
    QTemporaryDir dir;
    const std::string file_bytes = pattern_bytes(70000);  // includes NUL bytes
    const QString path = dir.filePath("take 1.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(file_bytes.data(), static_cast<qint64>(file_bytes.size()));
    file.close();

    const Response response = post_multipart(
        server_.url("/echo"),
        {MultipartPart::file("file", path.toStdString(), "audio/wav"),
         MultipartPart::field("model", "gpt-4o-mini-transcribe"),
         MultipartPart::field("prompt", "请使用简体中文转写。"),
         MultipartPart::bytes("photo", std::string("\x89PNG\0\x01", 6), "a.png", "image/png")});
    const Json echoed = echo_of(response);
    const Json& files = echoed["files"];
    EXPECT_EQ(files["file"]["filename"], "take 1.wav");
    EXPECT_EQ(files["file"]["content_type"], "audio/wav");
    EXPECT_EQ(files["file"]["content_hex"],
              QByteArray::fromStdString(file_bytes).toHex().toStdString());
    EXPECT_EQ(files["model"]["content_hex"],
              QByteArray("gpt-4o-mini-transcribe").toHex().toStdString());
    EXPECT_EQ(files["model"]["filename"], "");
    EXPECT_EQ(files["prompt"]["content_hex"],
              QByteArray("请使用简体中文转写。").toHex().toStdString());
    EXPECT_EQ(files["photo"]["filename"], "a.png");
    EXPECT_EQ(files["photo"]["content_type"], "image/png");
    EXPECT_EQ(files["photo"]["content_hex"], "89504e470001");

    // A file part whose file is missing fails locally, before anything is sent.
    const Response missing =
        post_multipart(server_.url("/echo"),
                       {MultipartPart::file("file", dir.filePath("nope.wav").toStdString())});
    EXPECT_TRUE(missing.is_transport());
}

TEST_F(HttpTest, StatusTransportAndTimeoutAreKeptApart) {
    const Response not_found = get(server_.url("/status/404"));
    EXPECT_TRUE(not_found.is_status());
    EXPECT_EQ(not_found.status, 404);
    EXPECT_EQ(not_found.body, R"({"error":"status 404"})");
    EXPECT_EQ(not_found.describe(), QStringLiteral(R"(HTTP 404: {"error":"status 404"})"));

    const Response server_error = get(server_.url("/status/503"));
    EXPECT_TRUE(server_error.is_status());
    EXPECT_EQ(server_error.status, 503);
    EXPECT_EQ(server_error.json().value_or(Json())["error"], "status 503");

    const Response refused =
        get("http://127.0.0.1:" + std::to_string(wh::test::unused_loopback_port()) + "/text");
    EXPECT_TRUE(refused.is_transport());
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.reason.empty());
    EXPECT_TRUE(refused.describe().startsWith("Connection error: "));

    const Response slow = get(server_.url("/slow"), {}, 300ms);
    EXPECT_TRUE(slow.is_timeout()) << slow.describe().toStdString();
    EXPECT_EQ(slow.status, 0);
    EXPECT_TRUE(slow.describe().startsWith("Request timeout: "));

    const Response redirected = get(server_.url("/redirect"));
    ASSERT_TRUE(redirected.ok());
    EXPECT_EQ(redirected.body, "hello");
    EXPECT_EQ(redirected.effective_url, server_.url("/text"));
}

// A transfer without a bound on its length is ended by time without progress only. (libcurl
// measures the speed once a second, so a 1 s limit would race its first measurement.)
TEST_F(HttpTest, StallTimeoutEndsOnlyATransferThatStopsMoving) {
    Request trickle;
    trickle.url = server_.url("/trickle");
    trickle.timeout = 0ms;
    trickle.stall_timeout = 2s;
    const Response moving = perform(trickle);
    ASSERT_TRUE(moving.ok()) << moving.describe().toStdString();
    EXPECT_EQ(moving.body, "abababababababab");

    // The same transfer under a total time-out shorter than it takes.
    trickle.timeout = 1s;
    trickle.stall_timeout = 0s;
    EXPECT_TRUE(perform(trickle).is_timeout());

    Request silent;
    silent.url = server_.url("/silent");
    silent.timeout = 0ms;
    silent.stall_timeout = 2s;
    const Response stalled = perform(silent);
    EXPECT_TRUE(stalled.is_timeout()) << stalled.describe().toStdString();
    EXPECT_TRUE(stalled.body.empty());
}

TEST(HttpAddresses, HttpsOrPlainHttpToThisComputerOnly) {
    struct Case {
        const char* url;
        bool https;
        bool allowed;
    };
    const Case cases[] = {
        {"https://reports.school.example/portal/api", true, true},
        {"HTTPS://reports.school.example", true, true},
        {"http://127.0.0.1:8080/portal/api", false, true},
        {"http://localhost:8080/portal/api", false, true},
        {"http://LOCALHOST/portal/api", false, true},
        {"http://[::1]:8080/portal/api", false, true},
        {"http://reports.school.example/portal/api", false, false},
        {"http://127.0.0.1.evil.example/portal/api", false, false},
        {"http://localhost.evil.example/portal/api", false, false},
        {"http://10.0.0.5/portal/api", false, false},
        {"ftp://127.0.0.1/portal/api", false, false},
        {"https:///portal/api", false, false},
        {"reports.school.example/portal/api", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_https_url(c.url), c.https);
        EXPECT_EQ(is_https_or_loopback_url(c.url), c.allowed);
    }
    // Log lines name where an address points, never its credentials, path or query.
    const QString logged =
        loggable_origin("http://it:s3cret@reports.school.example:8080/portal/api?key=k1#x");
    EXPECT_EQ(logged, "http://reports.school.example:8080");
}

TEST_F(HttpTest, DownloadReportsProgressWithAndWithoutLength) {
    struct Case {
        std::string path;
        std::int64_t expected_total;
    };
    for (const Case& c : {Case{"/download/length", 100000}, Case{"/download/chunked", -1}}) {
        SCOPED_TRACE(c.path);
        QTemporaryDir dir;
        const QString target = dir.filePath("sub/installer.bin");
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        Request request;
        request.url = server_.url(c.path);
        request.progress = [&](std::int64_t received, std::int64_t total) {
            calls.emplace_back(received, total);
            return true;
        };
        const Response response = download_to_file(request, target);
        ASSERT_TRUE(response.ok()) << response.describe().toStdString();
        EXPECT_TRUE(response.body.empty());
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().toStdString() == payload_);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().first, 100000);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, c.expected_total);
            if (i > 0) {
                EXPECT_GT(calls[i].first, calls[i - 1].first);
            }
        }
        EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"installer.bin"});
    }
}

TEST_F(HttpTest, FailedOrCancelledDownloadLeavesTargetUntouched) {
    QTemporaryDir dir;
    const QString target = dir.filePath("installer.bin");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old installer");
    old.close();
    const auto content = [&] {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };

    Request error_request;
    error_request.url = server_.url("/status/404");
    const Response error = download_to_file(error_request, target);
    EXPECT_TRUE(error.is_status());
    EXPECT_EQ(error.body, R"({"error":"status 404"})");  // the error body is kept, not written
    EXPECT_EQ(content(), "old installer");

    // Cancelled from the progress callback after the first chunk.
    Request cancel_by_progress;
    cancel_by_progress.url = server_.url("/download/chunked");
    cancel_by_progress.progress = [](std::int64_t, std::int64_t) { return false; };
    EXPECT_TRUE(download_to_file(cancel_by_progress, target).is_cancelled());
    EXPECT_EQ(content(), "old installer");

    // Cancelled by the flag from another thread while the server stalls.
    std::atomic_bool cancel{false};
    Request cancel_by_flag;
    cancel_by_flag.url = server_.url("/download/stall");
    cancel_by_flag.cancel = &cancel;
    cancel_by_flag.progress = [&](std::int64_t received, std::int64_t) {
        if (received >= 1000) {
            std::thread([&cancel] {
                std::this_thread::sleep_for(100ms);
                cancel = true;
            }).detach();
        }
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(download_to_file(cancel_by_flag, target).is_cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // not the server's 5 s stall
    EXPECT_EQ(content(), "old installer");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"installer.bin"});
}

TEST_F(HttpTest, ConcurrentRequestsFromSeveralThreads) {
    constexpr int THREADS = 8;
    constexpr int REQUESTS = 12;
    std::atomic_int failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < REQUESTS; ++i) {
                const Json body = {{"thread", t}, {"request", i}};
                const Response response = post_json(server_.url("/echo"), body);
                const auto echoed = response.json();
                if (!response.ok() || !echoed ||
                    Json::parse((*echoed)["body"].get<std::string>()) != body) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(HttpTest, ConnectionsAreKeptAndSharedAcrossThreads) {
    // One thread after another: every request (any method, error answers too) rides the one
    // connection the first opened.
    std::set<std::string> ports;
    const std::uint64_t opened_before = connections_opened();
    for (int i = 0; i < 6; ++i) {
        const Response response =
            i % 2 ? post_json(server_.url("/peer"), Json::object()) : get(server_.url("/peer"));
        ASSERT_TRUE(response.ok()) << response.describe().toStdString();
        ports.insert(response.body);
        EXPECT_TRUE(get(server_.url("/status/404")).is_status());
    }
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(connections_opened() - opened_before, 1u);
    close_idle_connections();
    EXPECT_NE(get(server_.url("/peer")).body, *ports.begin()) << "a closed connection was used";

    // A connection a finished thread used serves the next thread.
    std::string first_port;
    std::thread([&] { first_port = get(server_.url("/peer")).body; }).join();
    std::string second_port;
    std::thread([&] { second_port = get(server_.url("/peer")).body; }).join();
    EXPECT_EQ(first_port, second_port);

    // Requests at the same time each get a connection; afterwards they are all kept.
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<std::string> concurrent_ports;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const Response response = get(server_.url("/peer"));
                const std::lock_guard<std::mutex> lock(mutex);
                concurrent_ports.insert(response.ok() ? response.body : "failed");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(concurrent_ports.contains("failed"));
    EXPECT_LE(concurrent_ports.size(), static_cast<std::size_t>(THREADS) + 1);
}

TEST_F(HttpTest, AWarmUpOpensTheConnectionTheNextRequestUses) {
    close_idle_connections();
    default_transport().warm_up(server_.url("/secret/path?key=abc"));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (root_calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);  // the answer read, the connection back in the pool
    ASSERT_EQ(root_calls().size(), 1u);
    const std::string port = get(server_.url("/peer")).body;
    EXPECT_EQ(root_calls()[0], "OPTIONS " + port + " ")
        << "a bare OPTIONS of the root, then reused";
    // With a connection kept, nothing more is sent.
    default_transport().warm_up(server_.url("/"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(root_calls().size(), 1u);

    // A request made while a warm-up is under way waits for its connection.
    close_idle_connections();
    root_delay_ms_ = 300;
    default_transport().warm_up(server_.url("/"));
    std::this_thread::sleep_for(50ms);
    const std::string waited = get(server_.url("/peer")).body;
    ASSERT_EQ(root_calls().size(), 2u);
    EXPECT_EQ(root_calls()[1], "OPTIONS " + waited + " ");
}

TEST_F(HttpTest, ATimedOutOrCancelledConnectionIsNotReused) {
    const std::string before = get(server_.url("/peer")).body;
    Request slow;
    slow.url = server_.url("/slow");
    slow.timeout = 200ms;
    EXPECT_TRUE(perform(slow).is_timeout());
    // The answer to the request that timed out must not be read as the answer of the next.
    release_ = true;
    const Response next = get(server_.url("/text"));
    ASSERT_TRUE(next.ok()) << next.describe().toStdString();
    EXPECT_EQ(next.body, "hello");
    EXPECT_FALSE(before.empty());
}

TEST_F(HttpTest, ProxyFromEnvironmentIsUsed) {
    // A loopback "proxy" that answers every request itself: a request for a name that does
    // not exist can only succeed through it.
    LoopbackHttpServer proxy;
    std::atomic_int seen{0};
    std::string target;
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        ++seen;
        target = req.path;
        res.set_content("via proxy", "text/plain");
    });
    ASSERT_TRUE(proxy.start());
    ScopedEnv proxy_env("http_proxy", proxy.url("").c_str());
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    const Response response = get("http://service.wrenhollow.invalid/status");
    ASSERT_TRUE(response.ok()) << response.describe().toStdString();
    EXPECT_EQ(response.body, "via proxy");
    EXPECT_EQ(seen.load(), 1);
    EXPECT_NE(target.find("service.wrenhollow.invalid"), std::string::npos);
}

// ---- TLS trust ----------------------------------------------------------------------------

TEST(HttpTlsRule, ChoosesTheBundleFile) {
    QTemporaryDir dir;
    const QString named = dir.filePath("named.pem");
    const QString platform = dir.filePath("platform.pem");
    for (const QString& path : {named, platform}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("pem");
    }
    const std::vector<std::string> platforms{dir.filePath("absent.pem").toStdString(),
                                             platform.toStdString()};
    const std::vector<std::string> none{dir.filePath("absent.pem").toStdString()};
    struct Case {
        QString env;
        std::vector<std::string> platform;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"  " + named + "\n", platforms, named.toStdString()},   // trimmed, wins
        {dir.filePath("missing.pem"), platforms, std::nullopt},  // missing: system store
        {dir.path(), platforms, std::nullopt},                   // a folder is no bundle file
        {"", platforms, platform.toStdString()},                 // first existing platform file
        {"   ", platforms, platform.toStdString()},
        {"", none, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.toStdString());
        EXPECT_EQ(choose_ca_bundle(c.env, c.platform), c.expected);
    }
    ScopedEnv env("WRENHOLLOW_CA_BUNDLE", " " + named + " ");
    EXPECT_EQ(ca_bundle_path(), std::optional<std::string>(named.toStdString()));
}

class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ca_.ok()) << ca_.error().toStdString();
        ASSERT_TRUE(other_ca_.ok()) << other_ca_.error().toStdString();
        server_ = std::make_unique<LoopbackHttpServer>(ca_.server_cert(), ca_.server_key());
        server_->server().Get(
            "/text", [](const auto&, auto& res) { res.set_content("secure hello", "text/plain"); });
        ASSERT_TRUE(server_->start());
    }

    ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
    ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1,localhost"};
    wh::test::TlsTestCa ca_{"Wrenhollow Test CA"};
    wh::test::TlsTestCa other_ca_{"Unrelated Test CA"};
    std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(HttpsTest, TrustedThroughTheNamedBundle) {
    ScopedEnv env("WRENHOLLOW_CA_BUNDLE", ca_.ca_cert());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const Response response =
            get("https://" + host + ":" + std::to_string(server_->port()) + "/text");
        ASSERT_TRUE(response.ok()) << response.describe().toStdString();
        EXPECT_EQ(response.body, "secure hello");
    }
}

TEST_F(HttpsTest, AKeptConnectionIsNotReusedUnderAnotherTrustRule) {
    {
        ScopedEnv env("WRENHOLLOW_CA_BUNDLE", ca_.ca_cert());
        ASSERT_TRUE(get(server_->url("/text")).ok());
        ASSERT_TRUE(get(server_->url("/text")).ok());
    }
    ScopedEnv env("WRENHOLLOW_CA_BUNDLE", other_ca_.ca_cert());
    const Response response = get(server_->url("/text"));
    EXPECT_TRUE(response.is_transport()) << response.describe().toStdString();
    EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpsTest, UntrustedCertificatesAreRejected) {
    struct Case {
        const char* what;
        std::optional<QString> bundle;
    };
    const std::vector<Case> cases{
        {"another CA's bundle", other_ca_.ca_cert()},
        {"named bundle missing: system store", ca_.certs().dir + "/missing.pem"},
        {"no variable: platform bundle", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env("WRENHOLLOW_CA_BUNDLE", c.bundle ? c.bundle->toUtf8().constData()
                                                       : static_cast<const char*>(nullptr));
        const Response response = get(server_->url("/text"));
        EXPECT_TRUE(response.is_transport()) << response.describe().toStdString();
        EXPECT_EQ(response.status, 0);
        EXPECT_TRUE(response.body.empty());
    }
}

}  // namespace
}  // namespace wh::http
