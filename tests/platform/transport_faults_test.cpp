// The clients over a scripted transport, for faults a real peer cannot easily make: an
// expired token renewed through the same transport, a body cut half-way, a non-object answer
// on the n-th call, a failure then a success.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/firebase_auth.h"
#include "platform/firestore_client.h"
#include "platform/openai_client.h"
#include "support/fake_transport.h"

namespace wh {
namespace {

using firebase::FirebaseError;
using firebase::FirestoreClient;
using firebase::FirestoreTarget;
using test::FakeTransport;
using Rule = FakeTransport::Rule;

// Nothing connects to this address; it only gives the clients a base to build their URLs on, and
// FakeTransport answers them by pattern.
FirestoreTarget emulator_target() {
    FirestoreTarget target;
    target.base = "http://127.0.0.1:1/v1";
    target.emulator = true;
    return target;
}

// The strings are joined without JSON escaping, so path and name must hold no quotes or
// backslashes. The project in the name is "p", the same as the clients below are given, so that
// the path can be recovered from it.
std::string document_json(const std::string& path, const std::string& name) {
    return R"({"name":"projects/p/databases/(default)/documents/)" + path +
           R"(","fields":{"name":{"stringValue":")" + name + R"("}}})";
}

std::string found(const std::string& path, const std::string& name) {
    return R"({"found":)" + document_json(path, name) + "}";
}

TEST(TransportFaults, FirestoreRenewsAnExpiredTokenThroughItsTransportOnce) {
    // Rules are tried in order. The closing 1 lets the 401 answer a single request, so the
    // repeated GET falls through to the 200 after it. With the two GET rules swapped the token
    // would never be renewed.
    auto transport = std::make_shared<FakeTransport>(std::vector<Rule>{
        {"POST", "/token\\?key=", 200, R"({"id_token":"new-id","refresh_token":"r2"})"},
        {"GET", "/user_profiles/u1$", 401, R"({"error":{"message":"expired"}})", {}, {}, 1},
        {"GET", "/user_profiles/u1$", 200, document_json("user_profiles/u1", "Ada")},
    });
    // The credentials share the client's transport, so the renewal is recorded in the same list as
    // the reads and its place between them can be checked.
    auto credentials =
        std::make_shared<firebase::UserTokenCredentials>("key", "old-id", "r1", transport);
    FirestoreClient client("p", credentials, emulator_target(), transport);
    const firebase::Document document = client.get_document("user_profiles/u1");
    EXPECT_TRUE(document.exists);
    EXPECT_EQ(document.fields.value("name", ""), "Ada");

    const auto requests = transport->requests();
    // The three are the refused read, the renewal and the repeated read. The checks below take the
    // authorization to be the first header of a read.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.front().second, "Bearer old-id");
    EXPECT_NE(requests[1].url.find("/token?key="), std::string::npos);
    EXPECT_EQ(requests[2].headers.front().second, "Bearer new-id");

    // A second 401 after the renewal is a failure, not a loop.
    transport->add({"GET", "/user_profiles/u2$", 401, R"({"error":{"message":"expired"}})"});
    EXPECT_THROW(client.get_document("user_profiles/u2"), FirebaseError);
    // The 401 rule for u2 has no use limit and the token rule still answers, so a client without
    // its own limit would go on for ever. Two reads are the first try and the one repeat.
    EXPECT_EQ(transport->count("/user_profiles/u2"), 2u);
}

TEST(TransportFaults, FirestoreTurnsBrokenAnswersIntoFailures) {
    struct Case {
        const char* what;
        Rule answer;
    };
    // Status 0 goes with an error kind and means that no complete answer came. The first case also
    // carries part of a body, which must not be read as a result.
    const std::vector<Case> cases{
        {"body cut half-way",
         {"POST", ":batchGet", 0, R"([{"found":{"name":"projects/p/datab)",
          http::ErrorKind::transport}},
        {"not JSON", {"POST", ":batchGet", 200, "<html>proxy</html>"}},
        {"a 503", {"POST", ":batchGet", 503, "unavailable"}},
        {"time-out", {"POST", ":batchGet", 0, "", http::ErrorKind::timeout}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto transport = std::make_shared<FakeTransport>(std::vector<Rule>{c.answer});
        FirestoreClient client(
            "p", std::make_shared<firebase::UserTokenCredentials>("key", "id", "", transport),
            emulator_target(), transport);
        // Two documents are asked for, and a broken answer fails the whole batch instead of
        // returning some of them or reporting them as missing.
        EXPECT_THROW(client.batch_get({"classes/a", "classes/b"}), FirebaseError);
    }
}

TEST(TransportFaults, BatchReadsMatchAnswersInAnyOrderAndKeepMissingOnes) {
    // The answer lists c/b, then the missing c/x, then c/a, while the call asks for a, x, b.
    // Matching by position would give "Bee" for c/a.
    auto transport = std::make_shared<FakeTransport>(std::vector<Rule>{
        {"POST", ":batchGet", 200,
         "[" + found("c/b", "Bee") +
             R"(,{"missing":"projects/p/databases/(default)/documents/c/x"},)" +
             found("c/a", "Ay") + "]"},
    });
    FirestoreClient client(
        "p", std::make_shared<firebase::UserTokenCredentials>("key", "id", "", transport),
        emulator_target(), transport);
    const auto documents = client.batch_get({"c/a", "c/x", "c/b"});
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0].fields.value("name", ""), "Ay");
    EXPECT_FALSE(documents[1].exists);
    // A missing document keeps its place in the result, and its path is the short form that was
    // asked for, without the "projects/p/..." prefix of the answer.
    EXPECT_EQ(documents[1].path, "c/x");
    EXPECT_EQ(documents[2].fields.value("name", ""), "Bee");
    EXPECT_EQ(transport->count(), 1u);
}

TEST(TransportFaults, AFailureThenASuccessAndANonObjectOnTheSecondCall) {
    // All three rules match the same URL. The first two serve one request each, so successive
    // calls get the 502, the valid answer and then the array.
    auto transport = std::make_shared<FakeTransport>(std::vector<Rule>{
        {"POST", "/chat/completions", 502, "bad gateway", {}, {}, 1},
        {"POST",
         "/chat/completions",
         200,
         R"({"choices":[{"message":{"content":"{\"a\":1}"}}]})",
         {},
         {},
         1},
        {"POST", "/chat/completions", 200, R"([1,2])"},
    });
    const openai::OpenAIClient client("sk-test", "http://127.0.0.1:1/v1", transport);
    const auto call = [&] {
        return client.chat_completion_json_schema("m", 0.0, Json::array(), "s", Json::object());
    };
    // The error has to reach the caller at once: a silent retry would pick up the 200 that is next
    // in line, and this call would not throw.
    EXPECT_THROW(call(), openai::OpenAIError);
    EXPECT_NO_THROW(call());
    // "[1,2]" is valid JSON with status 200, so only a check that the answer is an object can
    // refuse it.
    EXPECT_THROW(call(), openai::OpenAIError);
    EXPECT_EQ(transport->count("/chat/completions"), 3u);
}

TEST(TransportFaults, ADownloadCutHalfWayLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("media.bin");
    FakeTransport transport({{"GET", "/media", 0, "first half", http::ErrorKind::transport}});
    http::Request request;
    request.url = "http://127.0.0.1:1/media";
    EXPECT_TRUE(transport.download(request, target).is_transport());
    EXPECT_FALSE(QFile::exists(target));
    // Hidden files are listed too, so a partial file left under a temporary dot name is found as
    // well.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // The second download goes to the same target, which shows that the failed one does not block
    // it and that no part of "first half" ends up in the file.
    transport.add({"GET", "/whole", 200, "all of it"});
    request.url = "http://127.0.0.1:1/whole";
    ASSERT_TRUE(transport.download(request, target).ok());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "all of it");
}

}  // namespace
}  // namespace wh
