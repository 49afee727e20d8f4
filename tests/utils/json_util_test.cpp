#include <gtest/gtest.h>

#include <QFile>

#include "support/temp_data_dir.h"
#include "utils/json_util.h"

using wh::Json;

TEST(JsonUtil, AsTextAndTruthiness) {
    EXPECT_EQ(wh::json_as_text(Json(1)), "1");
    EXPECT_EQ(wh::json_as_text(Json(2.5)), "2.5");
    EXPECT_EQ(wh::json_as_text(Json(true)), "True");
    EXPECT_EQ(wh::json_as_text(Json("x")), "x");
    EXPECT_FALSE(wh::json_truthy(Json::parse("\"\"")));
    EXPECT_FALSE(wh::json_truthy(Json::parse("0")));
    EXPECT_FALSE(wh::json_truthy(Json::parse("[]")));
    EXPECT_TRUE(wh::json_truthy(Json::parse("\"false\"")));
    EXPECT_TRUE(wh::json_truthy(Json::parse("{\"a\":1}")));
}

TEST(JsonUtil, AtomicWriteKeepsOrderAndUnicodeAndReplacesTarget) {
    wh::test::TempDataDir dir;
    const QString path = dir.file("sub/out.json");
    Json value = Json::object();
    value["z"] = "中文";
    value["a"] = 1;
    ASSERT_TRUE(wh::write_json_file_atomic(path, value));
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
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadOther | QFileDevice::ReadGroup);
    ASSERT_TRUE(wh::write_json_file_atomic(path, Json{{"k", "v"}}, nullptr, true));
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(wh::write_json_file_atomic(dir.file("plain.json"), Json{{"k", "v"}}));
    EXPECT_TRUE(QFile::permissions(dir.file("plain.json")) & QFileDevice::ReadOther);
}
