// The OpenAI client against the loopback stand-in (wrenhollow-devserver): the requests it
// sends, the answers it reads and the failures it tells apart.
#include "platform/openai_client.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/devserver_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_data_dir.h"
#include "support/tls_test_ca.h"

namespace wh::openai {
namespace {

using namespace std::chrono_literals;
using wh::test::DevserverProcess;

using wh::test::ScopedEnv;

// The object has to name both fields and nothing else, and the one-value enum fixes "format", so
// an answer that follows this schema can differ only in "text".
const Json PARAGRAPH_SCHEMA = {
    {"type", "object"},
    {"properties",
     {{"format", {{"type", "string"}, {"enum", {"paragraph"}}}},
      {"text",
       {{"type", "string"}, {"description", "精炼后的段落文本，2-4个句子，仅基于转写文本。"}}}}},
    {"required", {"format", "text"}},
    {"additionalProperties", false}};

// The transcript sits between the heading line and the closing instruction. Tests that compare the
// devserver's generated text rely on it arriving whole in this user message: "今天很开心" put in here
// comes back as the "text" value.
Json messages_for(const std::string& transcript) {
    return Json::array(
        {{{"role", "system"}, {"content", "你是幼儿园报告撰写助手。"}},
         {{"role", "user"},
          {"content",
           "模块规则（今日亮点）：\n- 输出格式：段落\n\n转写文本：\n" + transcript +
               "\n\n请精炼转写文本并输出为JSON格式。只基于转写文本，不要添加额外信息。"}}});
}

// GoogleTest builds a new fixture object for each test, so every test gets its own server and
// folder. That is why the tests can assert exact request counts, or that nothing was received,
// without clearing anything first.
class OpenAIClientTest : public ::testing::Test {
  protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests use the server
    // address and the recording without checking them again.
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.error().toStdString();
        // The extra slash is deliberate. The client has to drop it, or its requests would go to
        // "/v1//chat/completions" and not be found under the paths the tests ask for.
        base_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", server_.openai_base_url() + "/");
        wav_path_ = dir_.filePath("take.wav");
        QFile file(wav_path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The explicit length 16 keeps the header's zero bytes; without it QByteArray would stop
        // at the first one, after five bytes. With 300 bytes of 0x7f and five closing zeros the
        // file is 321 bytes long, and an upload that treats it as text or trims its end shows up
        // in the comparison.
        wav_bytes_ = QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + QByteArray(300, '\x7f') +
                     QByteArray(5, '\0');
        // The write may still be buffered at this point. QFile flushes and closes when it leaves
        // this function, before a test body reads the recording.
        file.write(wav_bytes_);
    }

    // Runs `call` and returns the OpenAIError it throws (fails the test when none is thrown).
    template <typename Call>
    std::optional<OpenAIError> error_of(Call call) {
        // Only OpenAIError is caught. Another exception type passes through and GoogleTest reports
        // it as a failure of the test.
        try {
            call();
        } catch (const OpenAIError& error) {
            return error;
        }
        // ADD_FAILURE does not leave the function, so the caller still gets an empty optional and
        // has to assert has_value() before it reads the error.
        ADD_FAILURE() << "no OpenAIError thrown";
        return std::nullopt;
    }

    // Both spellings are set because HTTP libraries differ in which one they read. They are
    // declared before server_, so they are in force before the server is constructed and outlast
    // it.
    ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
    ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1,localhost"};
    DevserverProcess server_;
    // A pointer, because the value is known only once server_ is running. Members are destroyed in
    // reverse order, so this override ends before the server does.
    std::unique_ptr<ScopedEnv> base_;
    QTemporaryDir dir_;
    QString wav_path_;
    QByteArray wav_bytes_;
};

TEST(OpenAIBaseUrl, EnvironmentOverrideIsTrimmedWithoutTrailingSlash) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // A blank value counts as not set and gives the public address. Otherwise white space at both
    // ends goes, line break included, and then every trailing slash: "/v1///" becomes "/v1".
    const Case cases[] = {
        {"", "https://api.openai.com/v1"},
        {"   ", "https://api.openai.com/v1"},
        {" http://127.0.0.1:9/v1 \n", "http://127.0.0.1:9/v1"},
        {"http://127.0.0.1:9/v1///", "http://127.0.0.1:9/v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The override lives for one pass of the loop, so the client below has to be constructed
        // inside it to see this case's value.
        ScopedEnv env("OPENAI_BASE_URL", c.value);
        EXPECT_EQ(base_url(), QString::fromUtf8(c.expected));
        EXPECT_EQ(OpenAIClient("sk-test").base_address(), QString::fromUtf8(c.expected));
    }
    // An absent variable is a different case from the empty one in the table, so it is removed
    // outright. Nothing here puts it back, and later tests in the process have to set what they
    // need.
    qunsetenv("OPENAI_BASE_URL");
    EXPECT_EQ(base_url(), QStringLiteral("https://api.openai.com/v1"));
}

// A school that runs its own OpenAI-compatible service names it in its deployment settings;
// the environment variable still wins.
TEST(OpenAIBaseUrl, DeploymentSettingNamesTheSchoolsService) {
    wh::test::TempDataDir data;
    // The slash in this value is followed by a space, so the order of trimming matters: taking
    // slashes off before white space would find none at the end and leave "/v1/".
    ASSERT_TRUE(
        wh::test::write_text_file(data.file("configs/config_deployment.json"),
                                  R"({"openai_base_url": " https://ai.school.example/v1/ "})"));
    // The variable has to be gone before the first check, because a value from the caller's shell
    // would win and hide the setting in the file.
    qunsetenv("OPENAI_BASE_URL");
    EXPECT_EQ(base_url(), QStringLiteral("https://ai.school.example/v1"));
    // The settings file is still in place here, so this result shows which source wins when both
    // name an address.
    ScopedEnv env("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    EXPECT_EQ(base_url(), QStringLiteral("http://127.0.0.1:9/v1"));
}

TEST_F(OpenAIClientTest, TranscriptionSendsTheFileAndFields) {
    ASSERT_TRUE(server_.configure({{"transcription_text", "小明今天搭了积木。"}}));
    const QString text = transcribe_audio(wav_path_, "gpt-4o-mini-transcribe", "zh",
                                          "请使用简体中文转写。", "sk-test-key");
    EXPECT_EQ(text, QStringLiteral("小明今天搭了积木。"));

    // The devserver keeps what it was sent, so the request is checked from the receiving end.
    // Exactly one entry also shows that the upload was not repeated.
    const Json received = server_.received("POST", "/v1/audio/transcriptions");
    ASSERT_EQ(received.size(), 1u);
    const Json& request = received[0];
    EXPECT_EQ(request["headers"]["authorization"], "Bearer sk-test-key");
    // The header is searched and not compared whole, because a multipart content type also carries
    // a boundary that the test cannot know.
    EXPECT_NE(request["headers"]["content-type"].get<std::string>().find("multipart/form-data"),
              std::string::npos);
    const Json& form = request["form"];
    // The file part carries the bare name "take.wav", not the temporary folder's path, which would
    // otherwise leave the machine.
    EXPECT_EQ(form["file"]["filename"], "take.wav");
    EXPECT_EQ(form["file"]["content_type"], "audio/wav");
    // Base64 lets the zero bytes pass through JSON, so this compares the whole recording byte for
    // byte.
    EXPECT_EQ(form["file"]["content_base64"], wav_bytes_.toBase64().toStdString());
    EXPECT_EQ(form["model"]["value"], "gpt-4o-mini-transcribe");
    EXPECT_EQ(form["language"]["value"], "zh");
    EXPECT_EQ(form["prompt"]["value"], "请使用简体中文转写。");

    // An empty transcript comes back as it is.
    ASSERT_TRUE(server_.queue_answer("POST", "/v1/audio/transcriptions", 200, {{"text", ""}}));
    // The queued answer goes before the text configured above, which would otherwise come back
    // here. Qt treats a null and an empty QString as equal, so either one passes.
    EXPECT_EQ(transcribe_audio(wav_path_, "gpt-4o-mini-transcribe", "zh", "", "sk-test-key"),
              QString());
}

// A minute's take is megabytes: on a slow uplink the exchange takes long but keeps moving.
// Only connecting and time without progress are limited, never the whole exchange.
TEST_F(OpenAIClientTest, TranscriptionIsNotCutOffByTheLengthOfTheExchange) {
    EXPECT_EQ(TRANSCRIPTION_CONNECT_TIMEOUT, std::chrono::milliseconds(15000));
    EXPECT_EQ(TRANSCRIPTION_STALL_TIMEOUT, std::chrono::seconds(60));
    // The 1500 ms delay is three times the connect limit used below and far under the 30 s stall
    // limit. If the 500 ms were applied to the whole exchange, this call would time out.
    ASSERT_TRUE(server_.queue({{"method", "POST"},
                               {"path", "/v1/audio/transcriptions"},
                               {"delay_ms", 1500},
                               {"status", 200},
                               {"body", {{"text", "slow but complete"}}}}));
    const OpenAIClient client("sk-test-key");
    // A connect time-out far below the exchange's length does not end it.
    EXPECT_EQ(client.transcribe_audio(wav_path_, "gpt-4o-mini-transcribe", "zh", "",
                                      std::chrono::milliseconds(500), std::chrono::seconds(30)),
              QStringLiteral("slow but complete"));
}

TEST_F(OpenAIClientTest, ChatCompletionSendsStrictSchemaAndParsesContent) {
    const Json messages = messages_for("嗯今天我们做了手工。孩子们很专注");
    // No strict flag is passed in this call, so the strict value checked in the request below is
    // what the function sends by itself.
    const ChatCompletionResult result = chat_completion_json_schema(
        "gpt-4o-2024-08-06", 0.2, messages, "refined_output", PARAGRAPH_SCHEMA, "sk-test-key");
    // content is the reply text as received and parsed is the JSON read from it. Both are
    // optional, so they are asserted before they are dereferenced.
    ASSERT_TRUE(result.content.has_value());
    ASSERT_TRUE(result.parsed.has_value());
    EXPECT_EQ((*result.parsed)["format"], "paragraph");
    // The filler "嗯" at the start of the transcript is gone while the rest is unchanged, so the
    // text was made by the server from this prompt and is not a fixed reply.
    EXPECT_EQ((*result.parsed)["text"], "今天我们做了手工。孩子们很专注");
    EXPECT_EQ(result.raw["object"], "chat.completion");

    const Json received = server_.received("POST", "/v1/chat/completions");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["headers"]["authorization"], "Bearer sk-test-key");
    const Json& body = received[0]["json"];
    EXPECT_EQ(body["model"], "gpt-4o-2024-08-06");
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
    // The messages have to arrive unchanged and in order, Chinese text and line breaks included.
    EXPECT_EQ(body["messages"], messages);
    const Json& format = body["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    EXPECT_EQ(format["json_schema"]["name"], "refined_output");
    EXPECT_EQ(format["json_schema"]["strict"], true);
    EXPECT_EQ(format["json_schema"]["schema"], PARAGRAPH_SCHEMA);
}

// This one checks the devserver more than the client: other tests can lean on its generated
// answers only if these keep to the schema in the request.
TEST_F(OpenAIClientTest, StandInAnswersFollowTheSchema) {
    const Json bullets_schema = {{"type", "object"},
                                 {"properties",
                                  {{"format", {{"type", "string"}, {"enum", {"bullets"}}}},
                                   {"bullets",
                                    {{"type", "array"},
                                     {"items", {{"type", "string"}}},
                                     {"minItems", 0},
                                     {"maxItems", 2}}}}},
                                 {"required", {"format", "bullets"}},
                                 {"additionalProperties", false}};
    const auto bullets = chat_completion_json_schema(
        "gpt-4o-2024-08-06", 0.2, messages_for("午饭吃了米饭。还有青菜！喝了汤。"),
        "refined_output", bullets_schema, "sk-test-key");
    ASSERT_TRUE(bullets.parsed.has_value());
    EXPECT_EQ((*bullets.parsed)["format"], "bullets");
    // The transcript has three sentences and maxItems is 2, so the list has to be cut. The schema
    // would allow an empty list, so the lower bound is what shows that the transcript was used.
    EXPECT_LE((*bullets.parsed)["bullets"].size(), 2u);
    EXPECT_GE((*bullets.parsed)["bullets"].size(), 1u);

    const Json name_schema = {
        {"type", "object"},
        {"properties",
         {{"format", {{"type", "string"}, {"enum", {"name"}}}}, {"name", {{"type", "string"}}}}},
        {"required", {"format", "name"}},
        {"additionalProperties", false}};
    const auto name =
        chat_completion_json_schema("gpt-4o-2024-08-06", 0.2, messages_for("王 老师。"),
                                    "refined_output", name_schema, "sk-test-key");
    ASSERT_TRUE(name.parsed.has_value());
    // For a name, the space inside and the closing full stop are dropped: "王 老师。" gives "王老师".
    EXPECT_EQ((*name.parsed)["name"], "王老师");
}

TEST_F(OpenAIClientTest, ContentThatIsMissingOrNotJson) {
    ASSERT_TRUE(server_.queue(
        {{"method", "POST"}, {"path", "/v1/chat/completions"}, {"chat_content", "not json {"}}));
    // The outer answer is well formed and only the text inside it is not JSON. That is not thrown
    // as an error: the caller gets the raw text and an empty parsed. A body that is itself
    // malformed throws, as in the "malformed 200" case of the next test.
    const auto not_json = chat_completion_json_schema("m", 0.2, messages_for("x"), "refined_output",
                                                      PARAGRAPH_SCHEMA, "sk-k");
    EXPECT_EQ(not_json.content, std::optional<std::string>("not json {"));
    EXPECT_FALSE(not_json.parsed.has_value());

    ASSERT_TRUE(server_.queue(
        {{"method", "POST"}, {"path", "/v1/chat/completions"}, {"chat_content", nullptr}}));
    const auto no_content = chat_completion_json_schema("m", 0.2, messages_for("x"),
                                                        "refined_output", PARAGRAPH_SCHEMA, "sk-k");
    // A null content leaves both optionals empty, which lets a caller tell "no text" from "text
    // that is not JSON".
    EXPECT_FALSE(no_content.content.has_value());
    EXPECT_FALSE(no_content.parsed.has_value());
}

TEST_F(OpenAIClientTest, FailuresAreClassified) {
    struct Case {
        // Used for the failure trace, but the loop also compares it with "slow" to skip a
        // combination, so renaming that case changes what runs.
        const char* what;
        Json spec;  // queued answer
        ErrorKind kind;
        // The HTTP status, or 0 when no answer arrived, as in the time-out case.
        long status;
        const char* text_part;  // expected in the lower-case failure text
    };
    const Json auth_body = {{"error",
                             {{"message", "Incorrect API key provided."},
                              {"type", "invalid_request_error"},
                              {"code", "invalid_api_key"}}}};
    // The error bodies differ in shape on purpose: an object with a message, a plain string, an
    // object with only a code, and an empty body. The kind has to come out right for each of them,
    // so it cannot depend on finding a message.
    const std::vector<Case> cases{
        {"401", {{"status", 401}, {"body", auth_body}}, ErrorKind::authentication, 401, "401"},
        {"403",
         {{"status", 403}, {"body", {{"error", "denied"}}}},
         ErrorKind::permission_denied,
         403,
         "403"},
        {"429",
         {{"status", 429}, {"body", {{"error", {{"code", "rate_limit_exceeded"}}}}}},
         ErrorKind::rate_limit,
         429,
         "429"},
        {"500", {{"status", 500}, {"body", ""}}, ErrorKind::server, 500, "500"},
        {"400",
         {{"status", 400}, {"body", {{"error", "bad"}}}},
         ErrorKind::bad_request,
         400,
         "400"},
        {"malformed 200",
         {{"status", 200}, {"body", "<html>oops"}},
         ErrorKind::bad_response,
         200,
         "unexpected answer"},
        {"slow", {{"delay_ms", 3000}}, ErrorKind::timeout, 0, "timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* path : {"/v1/audio/transcriptions", "/v1/chat/completions"}) {
            SCOPED_TRACE(path);
            // Transcription has no limit on the whole exchange (its own test below).
            if (std::string(c.what) == "slow" &&
                std::string(path).find("audio") != std::string::npos)
                continue;
            // A copy, because the case is const and is queued once for each path with that path
            // filled in.
            Json spec = c.spec;
            spec["method"] = "POST";
            spec["path"] = path;
            ASSERT_TRUE(server_.queue(spec));
            const OpenAIClient client("sk-secret-value");
            const auto error = error_of([&] {
                if (std::string(path).find("audio") != std::string::npos) {
                    // Here 500ms limits connecting, while in the chat call below it limits the
                    // whole exchange. That is why the 3000 ms delay is a time-out for chat alone.
                    client.transcribe_audio(wav_path_, "gpt-4o-mini-transcribe", "zh", "", 500ms);
                } else {
                    client.chat_completion_json_schema("m", 0.2, messages_for("x"),
                                                       "refined_output", PARAGRAPH_SCHEMA, true,
                                                       500ms);
                }
            });
            // A fatal assertion in the loop ends the whole test, so the cases after a missing
            // error do not run.
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), c.kind) << error->what();
            EXPECT_EQ(error->status(), c.status);
            // The message is lowered before the search, so text_part has to be written in lower
            // case or it can never match.
            EXPECT_NE(error->message().toLower().indexOf(QString::fromUtf8(c.text_part)), -1)
                << error->what();
            // The key must not turn up in the error text, which callers may log or show.
            EXPECT_EQ(QString::fromUtf8(error->what()).indexOf("sk-secret-value"), -1);
        }
    }
    ASSERT_TRUE(server_.reset());
}

TEST_F(OpenAIClientTest, RejectedKeyIsAuthenticationLikeAndNeverEchoed) {
    // From here the devserver accepts "sk-good" alone and refuses other keys by itself, so no
    // failure has to be queued.
    ASSERT_TRUE(server_.configure({{"openai_valid_keys", {"sk-good"}}}));
    const auto error = error_of(
        [&] { transcribe_audio(wav_path_, "gpt-4o-mini-transcribe", "zh", "", "sk-bad-key"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ErrorKind::authentication);
    EXPECT_TRUE(error->is_authentication_like());
    const QString text = error->message().toLower();
    EXPECT_TRUE(text.contains("401") && text.contains("api key")) << error->what();
    EXPECT_FALSE(text.contains("sk-bad-key"));
    // The same call with the accepted key succeeds, so the refusal above was due to the key and
    // not to the file or the address. The sentence is the devserver's default transcript, as none
    // is configured here.
    EXPECT_EQ(transcribe_audio(wav_path_, "gpt-4o-mini-transcribe", "zh", "", "sk-good"),
              QStringLiteral("今天孩子们在户外玩了滑梯，大家一起分享了玩具。"));
}

TEST_F(OpenAIClientTest, LocalFailuresSendNothing) {
    // The constructor itself throws, and a key of nothing but spaces counts as missing.
    const auto no_key = error_of([&] { OpenAIClient client("  "); });
    ASSERT_TRUE(no_key.has_value());
    EXPECT_EQ(no_key->kind(), ErrorKind::missing_key);

    const auto no_file = error_of([&] {
        transcribe_audio(dir_.filePath("missing.wav"), "gpt-4o-mini-transcribe", "zh", "", "sk-k");
    });
    ASSERT_TRUE(no_file.has_value());
    EXPECT_EQ(no_file->kind(), ErrorKind::local_file);
    // Without arguments received() is not narrowed to one path, so this covers both failures
    // above: the key and the file are checked before anything is sent.
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(OpenAIClientTest, UnreachableServiceIsAConnectionError) {
    // This replaces the fixture's address for the rest of the test. Nothing listens on the chosen
    // port, so the connection fails at once and no time-out is involved.
    ScopedEnv base("OPENAI_BASE_URL",
                   QStringLiteral("http://127.0.0.1:%1/v1").arg(wh::test::unused_loopback_port()));
    const auto error = error_of([&] {
        chat_completion_json_schema("m", 0.2, messages_for("x"), "refined_output", PARAGRAPH_SCHEMA,
                                    "sk-k");
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ErrorKind::connection);
    EXPECT_TRUE(error->message().startsWith("Connection error: "));
}

// Written without the fixture because the server has to be started with a certificate. The same
// server is called twice, and only the CA bundle differs between the calls.
TEST(OpenAIClientTls, HttpsStandInTrustedThroughTheCaBundle) {
    ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
    wh::test::TlsTestCa ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    DevserverProcess::Options options;
    options.tls_cert = ca.server_cert();
    options.tls_key = ca.server_key();
    options.tls_ca = ca.ca_cert();
    DevserverProcess server(options);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    // Over plain http the first call below would succeed without any certificate being checked, so
    // the scheme is confirmed first.
    ASSERT_TRUE(server.openai_base_url().startsWith("https://"));
    ScopedEnv base("OPENAI_BASE_URL", server.openai_base_url());

    {
        // The inner braces end this override before the next block names another bundle.
        ScopedEnv bundle("WRENHOLLOW_CA_BUNDLE", ca.ca_cert());
        const auto result = chat_completion_json_schema("m", 0.2, messages_for("今天很开心"),
                                                        "refined_output", PARAGRAPH_SCHEMA, "sk-k");
        ASSERT_TRUE(result.parsed.has_value());
        EXPECT_EQ((*result.parsed)["text"], "今天很开心");
    }
    {
        // A bundle that cannot be found has to make the call fail as a connection error, not
        // continue without checking the certificate.
        ScopedEnv bundle("WRENHOLLOW_CA_BUNDLE", ca.certs().dir + "/missing.pem");
        try {
            chat_completion_json_schema("m", 0.2, messages_for("x"), "refined_output",
                                        PARAGRAPH_SCHEMA, "sk-k");
            ADD_FAILURE() << "the test certificate was trusted without its CA";
        } catch (const OpenAIError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::connection) << error.what();
        }
    }
    // The one request is from the first block. The refused call broke off before its request, and
    // with it the key, reached the server.
    EXPECT_EQ(server.received("POST", "/v1/chat/completions").size(), 1u);
}

}  // namespace
}  // namespace wh::openai
