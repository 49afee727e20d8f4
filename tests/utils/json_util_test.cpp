/*
 * Pins how JSON values become text and truth values and how JSON files are read and written.
 * Conversion follows Python's rules, so a value shown as text keeps the spelling Python would give
 * it. Reading reports its outcome in a result with a value, an error text and a flag for a missing
 * file, and the error text must not repeat file content. Writing goes through an atomic replace
 * that keeps key order and can restrict the file to its owner.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "support/temp_data_dir.h"
#include "utils/json_util.h"

using wh::Json;

TEST(JsonUtil, AsTextAndTruthiness) {
    EXPECT_EQ(wh::json_as_text(Json(1)), "1");
    EXPECT_EQ(wh::json_as_text(Json(2.5)), "2.5");
    // Booleans become "True" with a capital, as in Python, not JSON's "true".
    EXPECT_EQ(wh::json_as_text(Json(true)), "True");
    EXPECT_EQ(wh::json_as_text(Json("x")), "x");
    EXPECT_FALSE(wh::json_truthy(Json::parse("\"\"")));
    EXPECT_FALSE(wh::json_truthy(Json::parse("0")));
    EXPECT_FALSE(wh::json_truthy(Json::parse("[]")));
    // A string is judged by its length, not its meaning: "false" is not empty and so counts as
    // true.
    EXPECT_TRUE(wh::json_truthy(Json::parse("\"false\"")));
    EXPECT_TRUE(wh::json_truthy(Json::parse("{\"a\":1}")));
}

// Numbers read from files become the shortest text that reads back to the same value
// (a minimum version of 1.1 must stay "1.1"); whole values keep one decimal, very large or
// very small ones take an exponent, as Python's str() writes them.
TEST(JsonUtil, NumbersAsShortestText) {
    // Two limits are covered. 1e15 is still written out in full, while 1e16 takes an exponent;
    // 0.0001 is written out, while 1.5e-7 takes an exponent of at least two digits, "e-07". The
    // text "3" stays an integer and "3.0" a floating-point number, and 12345678901234567890 still
    // fits an unsigned 64-bit integer, so no digit is lost.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"1.1", "1.1"},
        {"0.1", "0.1"},
        {"2.5", "2.5"},
        {"1e21", "1e+21"},
        {"3", "3"},
        {"3.0", "3.0"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"1.0000000000000002", "1.0000000000000002"},
        {"1e16", "1e+16"},
        {"123.456", "123.456"},
        {"1e15", "1000000000000000.0"},
        {"0.0001", "0.0001"},
        {"1.5e-7", "1.5e-07"},
        {"-2.75e-5", "-2.75e-05"},
        {"1.23e+100", "1.23e+100"},
        {"-1.1", "-1.1"},
        {"12345678901234567890", "12345678901234567890"},
    };
    for (const auto& c : cases) {
        const Json value = Json::parse(c.json);
        const QString text = wh::json_as_text(value);
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.json;
        // Reads back to the same number.
        if (value.is_number_float()) {
            // Minus zero equals zero in this comparison, so its sign is pinned by the text
            // comparison above alone.
            EXPECT_EQ(Json::parse(text.toStdString()).get<double>(), value.get<double>()) << c.json;
        }
    }
    EXPECT_EQ(
        wh::json_text(Json::parse(R"({"min_supported_version": 1.1})"), "min_supported_version"),
        "1.1");
}

// The parser echoes the text it read ("last read: '...'"); a file may hold a password, so
// the echo never reaches the error text, and the rest of the message does.
TEST(JsonUtil, ParseErrorsNeverEchoTheFileContent) {
    wh::test::TempDataDir dir;
    const char* secret = "hunter2-SECRET";
    // Each text breaks the parser at another point: an unclosed string, a value without quotes, a
    // raw line break in a string, a missing brace and a missing comma. The fourth also puts the
    // parser's own wording inside the password, so that removing the echo cannot rely on those
    // words appearing just once.
    const std::string contents[] = {
        std::string(R"({"password": ")") + secret,
        std::string(R"({"password": )") + secret + "}",
        std::string(R"({"password": ")") + secret + "\n\"}",
        std::string(R"({"password": ")") + secret + R"('; expected '}'")",
        std::string(R"({"password": ")") + secret + R"(" "x"})",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(
            wh::test::write_text_file(dir.file("config.json"), QByteArray::fromStdString(content)));
        const auto read = wh::read_json_file(dir.file("config.json"));
        EXPECT_FALSE(read.value);
        EXPECT_TRUE(read.error.contains("parse error")) << read.error.toStdString();
        // The path stays in the message, so the user can still tell which file is broken.
        EXPECT_TRUE(read.error.contains(dir.file("config.json"))) << read.error.toStdString();
        EXPECT_FALSE(read.error.contains("hunter2")) << read.error.toStdString();
        EXPECT_FALSE(read.error.contains("last read")) << read.error.toStdString();
    }
    // A message without an echo is kept whole, its expected token included.
    const auto unexpected = [] {
        try {
            const Json parsed = Json::parse(R"({"a" 1})");
            return QString::fromStdString(parsed.dump());
        } catch (const std::exception& e) {
            return wh::json_parser_message(e);
        }
        return QString();
    }();
    EXPECT_TRUE(unexpected.endsWith("expected ':'")) << unexpected.toStdString();
}

TEST(JsonUtil, AtomicWriteKeepsOrderAndUnicodeAndReplacesTarget) {
    wh::test::TempDataDir dir;
    // The folder "sub" does not exist yet; the write has to create it.
    const QString path = dir.file("sub/out.json");
    Json value = Json::object();
    value["z"] = "中文";
    value["a"] = 1;
    ASSERT_TRUE(wh::write_json_file_atomic(path, value));
    // "z" stays before "a" because keys keep the order in which they were added. The text is
    // UTF-8, indented by two spaces and has no final newline.
    EXPECT_EQ(wh::test::read_text_file(path), QByteArray("{\n  \"z\": \"中文\",\n  \"a\": 1\n}"));
    value["a"] = 2;
    ASSERT_TRUE(wh::write_json_file_atomic(path, value));
    auto back = wh::read_json_file(path);
    ASSERT_TRUE(back.value);
    EXPECT_EQ((*back.value)["a"], 2);
}

TEST(JsonUtil, ReadReportsMissingAndInvalid) {
    wh::test::TempDataDir dir;
    auto missing = wh::read_json_file(dir.file("nope.json"));
    // An absent file sets its own flag, so a caller can treat it as "not there yet", while a
    // broken file leaves the flag false and carries an error text.
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(missing.value);
    wh::test::write_text_file(dir.file("bad.json"), "{not json");
    auto bad = wh::read_json_file(dir.file("bad.json"));
    EXPECT_FALSE(bad.missing);
    EXPECT_FALSE(bad.value);
    EXPECT_FALSE(bad.error.isEmpty());
}

TEST(JsonUtil, OwnerOnlyWritesReplaceWiderPermissions) {
    wh::test::TempDataDir dir;
    const QString path = dir.file("secret.json");
    wh::test::write_text_file(path, "{}");
    // The old file starts out readable by group and others. Replacing it must not carry those
    // rights over.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadOther | QFileDevice::ReadGroup);
    // The last argument asks for a file that its owner alone can read and write.
    ASSERT_TRUE(wh::write_json_file_atomic(path, Json{{"k", "v"}}, nullptr, true));
    // Qt reports the current user's rights in bits apart from the owner's, so they are removed
    // before comparing.
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(wh::write_json_file_atomic(dir.file("plain.json"), Json{{"k", "v"}}));
    EXPECT_TRUE(QFile::permissions(dir.file("plain.json")) & QFileDevice::ReadOther);
}
