/*
 * Checks how steps and the global style are loaded from a JSON config file, and how a StepManager
 * sorts the steps and moves through them. A test writes a config into its temporary data folder,
 * or leaves the file out, loads it, and compares the step ids, orders and style with the expected
 * ones. Where the loader falls back to defaults, it also reports on stdout, so those tests start
 * capturing before the load and read the capture after it.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "models/step_model.h"
#include "support/temp_data_dir.h"
#include "utils/default_configs.h"

using wh::Json;
using wh::Step;

namespace {

// Reduces steps to their ids in list order, so one comparison checks both which steps are there
// and their sequence.
std::vector<QString> ids(const std::vector<Step>& steps) {
    std::vector<QString> result;
    for (const Step& step : steps) result.push_back(step.step_id);
    return result;
}

std::vector<int> orders(const std::vector<Step>& steps) {
    std::vector<int> result;
    for (const Step& step : steps) result.push_back(step.order);
    return result;
}

// Builds a small valid entry that tests then extend or damage. A null category leaves the key out
// altogether, which is how the loader's own default gets exercised.
Json step_entry(const char* id, const char* category) {
    Json entry = Json::object();
    entry["step_id"] = id;
    // The std::string is needed because two plain character pointers cannot be joined with +.
    entry["title"] = std::string("Title ") + id;
    entry["prompt_text"] = std::string("Prompt ") + id;
    if (category) entry["category"] = category;
    return entry;
}

// GoogleTest builds a new fixture for each test, so a config written by one test does not carry
// over through these members.
class StepModel : public ::testing::Test {
  protected:
    // Returns the path so that a call can be nested inside load_steps_from_json. The check is an
    // EXPECT because ASSERT macros cannot be used in a function that returns a value. A second
    // call in the same test writes to the same path.
    QString write(const Json& content) {
        const QString path = dir.file("configs/config_content.json");
        EXPECT_TRUE(wh::test::write_text_file(path, QByteArray::fromStdString(content.dump(2))));
        return path;
    }
    wh::test::TempDataDir dir;
    // The default steps in file order, which differs from the order a StepManager gives them.
    const std::vector<QString> default_ids = {
        "classroom_highlights", "today_activities",          "lunch_snack",
        "care_lunch_amount",    "care_nap_duration",         "care_poo_count",
        "learning_highlights",  "social_emotional_wellness", "other_notes"};
};

TEST_F(StepModel, MissingFileIsCreatedFromDefaultAndLoaded) {
    const QString path = dir.file("configs/config_content.json");
    testing::internal::CaptureStdout();
    const auto [steps, style] = wh::load_steps_from_json(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("created the default"), std::string::npos);
    // The file written holds the default steps, as JSON with an indent of 2.
    const QByteArray written = wh::test::read_text_file(path);
    // Looks at the raw bytes, since parsing would discard the indentation.
    EXPECT_TRUE(written.startsWith("{\n  \"")) << written.left(40).toStdString();
    const Json written_config = Json::parse(written.toStdString());
    std::vector<QString> written_ids;
    for (const Json& step : written_config.at("steps"))
        written_ids.push_back(QString::fromStdString(step.at("step_id").get<std::string>()));
    EXPECT_EQ(written_ids, default_ids);

    EXPECT_EQ(ids(steps), default_ids);
    // Orders are counted per section: common steps start at 3 and individual ones at 1. The first
    // three ids are common and get 3, 4, 5; the other six get 1 to 6.
    EXPECT_EQ(orders(steps), (std::vector<int>{3, 4, 5, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(style, wh::builtin_global_style());
    EXPECT_EQ(style["conciseness"], "Moderate");
    EXPECT_EQ(style["language"], "English");

    const Step& highlights = steps[0];
    EXPECT_EQ(highlights.target_path, "common.classroom_highlights");
    EXPECT_EQ(highlights.module_rules, Json::parse(R"({"sentences": [2, 4]})"));
    const Step& nap = steps[4];
    // The placeholder stays in the path as literal text after loading; no child index has been
    // filled in yet.
    EXPECT_EQ(nap.target_path, "children[{current_child_index}].care_nap_duration");
    EXPECT_EQ(nap.input_type, "select");
    EXPECT_EQ(nap.output_format, "name");
    EXPECT_EQ(nap.refine_mode, "name");
    EXPECT_EQ(nap.options.size(), 17);
    EXPECT_EQ(nap.options.last(), "4 hr");
    EXPECT_EQ(nap.extra_prompt, "");
    EXPECT_TRUE(nap.is_individual());
}

TEST_F(StepModel, StepManagerFromDefaultFileInterleavesSectionsByOrder) {
    const auto loaded = wh::load_steps_from_json(dir.file("configs/config_content.json"));
    const wh::StepManager manager(loaded.steps);
    // Sorting by order mixes the sections. Order 3 belongs to both classroom_highlights and
    // care_poo_count, and the common one wins because it comes earlier in the file.
    EXPECT_EQ(
        ids(manager.steps),
        (std::vector<QString>{"care_lunch_amount", "care_nap_duration", "classroom_highlights",
                              "care_poo_count", "today_activities", "learning_highlights",
                              "lunch_snack", "social_emotional_wellness", "other_notes"}));
    // Without a list the manager keeps the file order; the configured file is found through
    // the user data folder.
    const wh::StepManager loaded_manager;
    EXPECT_EQ(ids(loaded_manager.steps), default_ids);
    EXPECT_TRUE(QFileInfo::exists(dir.file("configs/config_content.json")));
}

TEST_F(StepModel, EmptyStepsKeepTheFilesStyle) {
    Json content = Json::object();
    content["global_style"] = Json::parse(R"({"tone": "brief", "language": "Deutsch"})");
    content["steps"] = Json::array();
    testing::internal::CaptureStdout();
    const auto [steps, style] = wh::load_steps_from_json(write(content));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No steps"), std::string::npos);
    EXPECT_EQ(steps, wh::builtin_default_steps());
    // The built-in steps carry running orders from 0 to 8, unlike the same steps loaded from the
    // default file, which are numbered per section.
    EXPECT_EQ(orders(steps), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Only the steps are replaced; the style still comes from the file.
    EXPECT_EQ(style, content["global_style"]);
}

TEST_F(StepModel, OneBadEntryGivesAllDefaultsAndBuiltInStyle) {
    Json wrong_category = Json::object();
    wrong_category["global_style"] = Json::parse(R"({"tone": "brief"})");
    // Three good entries come before the bad one, so a loader that kept the entries read so far
    // would be caught.
    wrong_category["steps"] =
        Json::array({step_entry("a", "common"), step_entry("b", "common"),
                     step_entry("c", "individual"), step_entry("d", "child")});
    Json missing_title = wrong_category;
    // The copy gets a valid category first, so that the missing title is the only thing wrong with
    // it. The same is done for the options case below.
    missing_title["steps"][3] = step_entry("d", "individual");
    missing_title["steps"][3].erase("title");
    Json bad_options = wrong_category;
    bad_options["steps"][3] = step_entry("d", "individual");
    // A string stands where a list is expected.
    bad_options["steps"][3]["options"] = "abc";

    // Each message is a fragment to look for in the output, not the whole text.
    const std::pair<Json, const char*> cases[] = {
        {wrong_category, "Invalid category: child. Must be 'common' or 'individual'"},
        {missing_title, "title"},
        {bad_options, "options"},
    };
    for (const auto& [content, message] : cases) {
        testing::internal::CaptureStdout();
        const auto [steps, style] = wh::load_steps_from_json(write(content));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(message), std::string::npos) << out;
        EXPECT_EQ(ids(steps), default_ids);
        // The file's own tone is dropped too, in contrast to a file whose step list is merely
        // empty.
        EXPECT_EQ(style, wh::builtin_global_style());
    }
}

TEST_F(StepModel, UnreadableFileGivesDefaults) {
    // The first text does not parse at all; the second is valid JSON but has an array at the top
    // instead of an object.
    for (const QByteArray& text : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
        const QString path = dir.file("configs/config_content.json");
        ASSERT_TRUE(wh::test::write_text_file(path, text));
        testing::internal::CaptureStdout();
        const auto [steps, style] = wh::load_steps_from_json(path);
        EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
        EXPECT_EQ(steps, wh::builtin_default_steps()) << text.constData();
        EXPECT_EQ(style, wh::builtin_global_style());
        EXPECT_EQ(wh::test::read_text_file(path), text);  // never rewritten
    }
}

TEST_F(StepModel, OwnStepsWithoutStyleAndTheirOrders) {
    Json content = Json::object();
    Json common_a = step_entry("a", nullptr);  // category defaults to common
    Json common_b = step_entry("b", "common");
    common_b["output_format"] = "bullets";
    common_b["module_rules"] = Json::parse(R"({"bullet_count": [0, 3]})");
    common_b["style_overrides"] = Json::parse(R"({"tone": "plain"})");
    common_b["extra_prompt"] = "extra";
    Json child = step_entry("c", "individual");
    child["input_type"] = "select";
    child["options"] = Json::parse(R"([1, "two", 2.5])");
    content["steps"] = Json::array({common_a, common_b, child});

    const auto [steps, style] = wh::load_steps_from_json(write(content));
    EXPECT_EQ(style, wh::builtin_global_style());
    ASSERT_EQ(steps.size(), 3u);
    // Numbering follows the section, not the position: a and b are common and get 3 and 4, while c
    // is the first individual step and gets 1.
    EXPECT_EQ(orders(steps), (std::vector<int>{3, 4, 1}));
    EXPECT_EQ(steps[0].target_path, "common.a");
    EXPECT_EQ(steps[0].output_format, "paragraph");
    // With no refine_mode in the entry, it takes the output format: paragraph here, bullets for
    // the second step.
    EXPECT_EQ(steps[0].refine_mode, "paragraph");
    EXPECT_EQ(steps[0].input_type, "text");
    EXPECT_TRUE(steps[0].options.isEmpty());
    EXPECT_EQ(steps[0].module_rules, Json::object());
    EXPECT_EQ(steps[1].refine_mode, "bullets");
    EXPECT_EQ(steps[1].module_rules["bullet_count"][1], 3);
    EXPECT_EQ(steps[1].style_overrides["tone"], "plain");
    EXPECT_EQ(steps[1].extra_prompt, "extra");
    EXPECT_EQ(steps[2].target_path, "children[{current_child_index}].c");
    // Numbers among the options are turned into text, so 1 becomes "1" and 2.5 becomes "2.5".
    EXPECT_EQ(steps[2].options, QStringList({"1", "two", "2.5"}));

    wh::StepManager manager(steps);
    EXPECT_EQ(ids(manager.steps), (std::vector<QString>{"c", "a", "b"}));
    EXPECT_EQ(manager.get_current_step()->step_id, "c");
    EXPECT_TRUE(manager.go_to_step(2));
    EXPECT_EQ(manager.get_current_step()->step_id, "b");
    // With three steps the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(manager.go_to_step(3));
    EXPECT_FALSE(manager.go_to_step(-1));
    // A refused move leaves the index where the last successful one put it.
    EXPECT_EQ(manager.current_index, 2);
    EXPECT_EQ(manager.get_step_by_id("a")->order, 3);
    EXPECT_FALSE(manager.get_step_by_id("zzz").has_value());
    // Setting the field directly bypasses the range check in go_to_step, so get_current_step has
    // to cope with a bad index itself.
    manager.current_index = 7;
    EXPECT_FALSE(manager.get_current_step().has_value());
    EXPECT_FALSE(wh::StepManager(std::vector<Step>{}).get_current_step().has_value());
}

TEST_F(StepModel, StepRecordAndDefaults) {
    // The last argument is left out, so output_format takes the value of the fifth one, "bullets".
    const Step without_format("x", "X", "p", "common.x", "bullets", 2);
    EXPECT_EQ(without_format.output_format, "bullets");
    EXPECT_TRUE(without_format.is_common());
    const Step with_format("y", "Y", "p", "children[{current_child_index}].y", "name", 1, "name");
    EXPECT_FALSE(with_format.is_common());

    // Equal orders keep their list order.
    const wh::StepManager manager(std::vector<Step>{Step("b", "", "", "common.b", "name", 1),
                                                    Step("a", "", "", "common.a", "name", 1),
                                                    Step("c", "", "", "common.c", "name", 0)});
    // c leads with order 0; b stays ahead of a, which shows that ties are not broken by id.
    EXPECT_EQ(ids(manager.steps), (std::vector<QString>{"c", "b", "a"}));
    std::vector<Step> many;
    // Since (i * 7) % 3 equals i % 3, the orders run 0, 1, 2, 0 and so on, giving twenty steps for
    // each. A list this long matters because an unstable sort can happen to keep ties in place on
    // a short one.
    for (int i = 0; i < 60; ++i)
        many.emplace_back(QString::number(i), "", "", "common.x", "name", (i * 7) % 3);
    const wh::StepManager many_manager(many);
    for (size_t i = 1; i < many_manager.steps.size(); ++i) {
        const Step& a = many_manager.steps[i - 1];
        const Step& b = many_manager.steps[i];
        // The id is the step's original position, so among equal orders the ids must rise.
        ASSERT_TRUE(a.order < b.order ||
                    (a.order == b.order && a.step_id.toInt() < b.step_id.toInt()));
    }

    Json copy = wh::get_default_content_config();
    copy["steps"].clear();
    // Emptying the copy must not reach the defaults that later callers get.
    EXPECT_EQ(wh::get_default_content_config()["steps"].size(), 9u);
    EXPECT_EQ(wh::builtin_default_steps()[8].module_rules["max_words_per_bullet"], 40);
}

}  // namespace
