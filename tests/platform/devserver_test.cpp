// The loopback stand-in's own behaviour that other tests rely on: the queue of prepared
// answers, the record of received requests, reset, and the state file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/http.h"
#include "support/devserver_process.h"

namespace wh::test {
namespace {

using namespace std::chrono_literals;

// Every test gets its own server process through the fixture, so queued answers and recorded
// requests do not leak between tests.
class DevserverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Exempts the loopback addresses from a proxy set in the environment, so that requests go
        // straight to the local server.
        qputenv("no_proxy", "127.0.0.1,localhost");
        // A fatal failure in SetUp keeps the test body from running without a server.
        ASSERT_TRUE(server_.ok()) << server_.error().toStdString();
    }
    std::string url(const std::string& path) const {
        return server_.base_url().toStdString() + path;
    }

    DevserverProcess server_;
};

TEST_F(DevserverTest, QueuedAnswersAreUsedInOrderThenTheRouteAnswers) {
    // Both entries match the same requests, so only their position decides which is used. The
    // first serves two requests through times, the second one request, and the fourth request
    // finds nothing left.
    ASSERT_TRUE(server_.queue(Json::array({{{"method", "GET"},
                                            {"path_regex", "/portal/api/reports/.*"},
                                            {"status", 409},
                                            {"body", {{"error", "conflict"}}},
                                            {"times", 2}},
                                           {{"method", "GET"},
                                            {"path_regex", "/portal/api/reports/.*"},
                                            {"status", 200},
                                            {"body", "not json"},
                                            {"headers", {{"Retry-After", "3"}}}}})));
    for (int i = 0; i < 2; ++i) {
        const http::Response conflict = http::get(url("/portal/api/reports/r1"));
        EXPECT_EQ(conflict.status, 409);
        // A body that does not parse becomes a null Json here, so the comparison fails instead of
        // throwing.
        EXPECT_EQ(conflict.json().value_or(Json())["error"], "conflict");
    }
    const http::Response malformed = http::get(url("/portal/api/reports/r2"));
    // ok() holds although the body is not JSON.
    EXPECT_TRUE(malformed.ok());
    EXPECT_EQ(malformed.body, "not json");
    // The header was queued as Retry-After; the lookup ignores case.
    EXPECT_EQ(malformed.header("retry-after"), std::optional<std::string>("3"));
    // The queue is used up: no route serves this path.
    EXPECT_EQ(http::get(url("/portal/api/reports/r3")).status, 404);
    // A queued answer for another method is not taken.
    ASSERT_TRUE(server_.queue_answer("DELETE", "/x", 204, nullptr));
    // The GET must also leave the DELETE answer in the queue, since the next line still expects
    // it.
    EXPECT_EQ(http::get(url("/x")).status, 404);
    EXPECT_EQ(http::del(url("/x")).status, 204);
}

TEST_F(DevserverTest, RecordsRequestsAndResets) {
    // The value holds non-ASCII text, a space and an ampersand, which would split the field if it
    // were sent unencoded.
    http::post_form(url("/token"), {{"grant_type", "refresh_token"}, {"name", "小明 A&B"}});
    http::send_json("PATCH", url("/doc?mask=a"), {{"a", 1}});
    const Json all = server_.received();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["form"]["name"], "小明 A&B");
    EXPECT_EQ(all[1]["method"], "PATCH");
    EXPECT_EQ(all[1]["query"]["mask"], "a");
    EXPECT_EQ(all[1]["json"]["a"], 1);
    EXPECT_EQ(server_.received("PATCH").size(), 1u);
    // An empty method leaves the filtering to the path alone.
    EXPECT_EQ(server_.received({}, "/token").size(), 1u);

    // A slow answer is cut short by reset (which also clears the record and the queue).
    ASSERT_TRUE(server_.queue({{"method", "GET"},
                               {"path", "/slow"},
                               {"delay_ms", 20000},
                               {"status", 200},
                               {"body", "late"}}));
    // Left unused on purpose: if reset kept the queue, the last request of this test would get 500
    // instead of 404.
    ASSERT_TRUE(server_.queue_answer("GET", "/later", 500, nullptr));
    // Reset has to come from a second thread because the GET below blocks this one. The pause
    // gives that request time to reach the server first.
    std::thread reset_soon([&] {
        std::this_thread::sleep_for(300ms);
        server_.reset();
    });
    const auto started = std::chrono::steady_clock::now();
    // The body still arrives, so reset ends the wait rather than dropping the answer. Without it,
    // the client's 15 s limit would expire before the 20 s delay.
    EXPECT_EQ(http::get(url("/slow"), {}, 15s).body, "late");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Joining makes sure reset has returned before the record is checked; destroying a thread that
    // is still joinable would end the program.
    reset_soon.join();
    EXPECT_TRUE(server_.received().empty());
    EXPECT_EQ(http::get(url("/later")).status, 404);
}

TEST(DevserverState, DataSurvivesARestartThroughTheStateFile) {
    // This test does not use the fixture, so it sets the proxy exemption itself.
    qputenv("no_proxy", "127.0.0.1,localhost");
    QTemporaryDir dir;
    DevserverProcess::Options options;
    options.state_file = dir.filePath("state.json");
    {
        // The inner block ends the first server's lifetime before the file is read and the second
        // server starts.
        DevserverProcess first(options);
        ASSERT_TRUE(first.ok()) << first.error().toStdString();
        ASSERT_FALSE(
            first.control_post("/_control/data", {{"reports", {{"r1", "小明"}}}}).is_null());
    }
    QFile file(options.state_file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the file directly, so a failure to save can be told apart from a failure to load.
    EXPECT_EQ(Json::parse(file.readAll().toStdString())["reports"]["r1"], "小明");

    // The same options name the same state file, the only link between the two servers here.
    DevserverProcess second(options);
    ASSERT_TRUE(second.ok()) << second.error().toStdString();
    EXPECT_EQ(second.control_get("/_control/data")["data"]["reports"]["r1"], "小明");
}

}  // namespace
}  // namespace wh::test
