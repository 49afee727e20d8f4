// The refiner: exact prompt bytes, the answer schema, normalisation, and real exchanges with the
// loopback stand-in for the chat-completion endpoint (answers, injected failures, time-outs and
// malformed content).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <mutex>

#include "models/step_model.h"
#include "refine/llm_refiner.h"
#include "refine/refiner.h"
#include "support/devserver_test.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

namespace wh {
namespace {

// Decodes the literals as UTF-8, so the Chinese texts are compared as characters and not as raw
// bytes.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

using wh::test::LogCapture;

// Builds a step with just the fields these tests vary. The format goes into both output_format and
// refine_mode, so the two never disagree here. When rules are left out the default argument is a
// JSON null, which is stored as an empty object, so the builders always get an object to look keys
// up in.
Step make_step(const QString& id, const QString& title, const QString& format, Json rules = {},
               const QString& extra = {}, Json overrides = Json::object()) {
    Step step;
    step.step_id = id;
    step.title = title;
    step.output_format = format;
    step.refine_mode = format;
    step.module_rules = rules.is_null() ? Json::object() : rules;
    step.extra_prompt = extra;
    step.style_overrides = overrides;
    return step;
}

// The fixed notes that close the roster section, shared by the two exact-byte tests that have one.
// The text has no newline at its end, so each test adds its own before the module rules.
const char* kRosterNotes =
    "- 说明：\n"
    "  1. "
    "如果转写文本中提到孩子或教师的名字（即使发音不准确），请根据花名册纠正为正确的名字。名字本身"
    "不含性别标注。\n"
    "  2. 孩子性别来自单独字段：auto 表示按名字常识自行判断；male "
    "表示男孩，应使用他/he/him；female "
    "表示女孩，应使用她/she/her。\n"
    "  3. "
    "如果转写文本中同时提到了花名册中的名字和代词（他/她、he/she），请按该孩子的性别字段纠正代词。"
    "gender=auto 时可结合名字常识判断。\n"
    "  4. 注意：提及名字不是必须的，如果转写文本中没有明确提到名字，不要强行添加名字。";

// ---- system prompt ------------------------------------------------------------------------

TEST(SystemPrompt, DefaultStyleNormalModeExactBytes) {
    // The whole prompt is compared, so a changed blank line, quote mark or full-width colon fails
    // the test just as a changed word does. The last line carries no newline.
    const QString expected =
        u("你是幼儿园报告撰写助手。将语音转写文本精炼为结构化格式。\n"
          "\n"
          "核心原则：\n"
          "- 严格禁止添加转写文本中没有的信息\n"
          "- 禁止使用上下文信息补充内容\n"
          "- 只能进行：去除口语词、整理语法、调整格式\n"
          "- 禁止编造任何转写文本之外的信息\n"
          "\n"
          "要求：\n"
          "- 输出语言：自动根据转写文本语言输出（自动检测（根据转写文本语言））\n"
          "- 语气：礼貌、家长友好、专业\n"
          "- 精炼程度：高度精炼，去除冗余\n"
          "- 去除口语词（\"嗯\"、\"啊\"、\"那个\"等）");
    // The last argument selects the mode: false is the plain refinement of a transcript, true the
    // merge with existing text.
    EXPECT_EQ(LLMRefiner::build_system_prompt(DEFAULT_GLOBAL_STYLE, Json::object(), false),
              expected);
    // An empty style falls back to the same defaults key by key.
    EXPECT_EQ(LLMRefiner::build_system_prompt(Json::object(), Json::object(), false), expected);
}

// Overrides replace the style key by key. Conciseness is not overridden, so "Moderate" comes from
// the built-in style. "Formal" with a capital is not the known value "formal" and is printed as
// written, and Korean has no translation of its own, so it too appears unchanged.
TEST(SystemPrompt, MergeModeWithOverridesExactBytes) {
    // With no_hallucination false the strict ban on invented content gives way to the milder line
    // that asks to keep it to a minimum. The other principles of merge mode stay.
    const Json overrides = {
        {"tone", "Formal"}, {"language", "Korean"}, {"no_hallucination", false}};
    const QString expected =
        u("你是幼儿园报告撰写助手。将已有内容和转写文本合并为统一的精炼文本。\n"
          "\n"
          "核心原则：\n"
          "- 必须保留已有内容和转写文本中的所有有用信息\n"
          "- 不要丢弃已有内容中的信息\n"
          "- 在保留两个来源的独特信息的同时去除重复内容\n"
          "- 合并时保持逻辑连贯性\n"
          "- 只能进行：去除口语词、整理语法、调整格式\n"
          "- 尽量减少编造信息\n"
          "\n"
          "要求：\n"
          "- 输出语言：必须统一使用Korean输出，无论转写文本是什么语言\n"
          "- 语气：Formal\n"
          "- 精炼程度：Moderate\n"
          "- 去除口语词（\"嗯\"、\"啊\"、\"那个\"等）");
    EXPECT_EQ(LLMRefiner::build_system_prompt(builtin_global_style(), overrides, true), expected);
}

// Tone and conciseness are matched with case, languages without: "casual" becomes the Chinese
// phrase while "Casual" is passed through, yet "CHINESE" is still recognised. A language that is
// not text, such as 42, counts as automatic detection.
TEST(SystemPrompt, StyleValueMappings) {
    struct Case {
        Json style;
        const char* line;
    };
    // Each style holds a single key, so the remaining lines of the prompt come from the defaults
    // and only the line under test varies.
    const std::vector<Case> cases = {
        {{{"tone", "formal"}}, "- 语气：正式、专业"},
        {{{"tone", "casual"}}, "- 语气：轻松、友好"},
        {{{"tone", "Casual"}}, "- 语气：Casual"},
        {{{"conciseness", "medium"}}, "- 精炼程度：适度精炼"},
        {{{"conciseness", "low"}}, "- 精炼程度：保留更多细节"},
        {{{"conciseness", "HIGH"}}, "- 精炼程度：HIGH"},
        {{{"language", "english"}},
         "- 输出语言：必须统一使用英文（English）输出，无论转写文本是什么语言"},
        {{{"language", "CHINESE"}},
         "- 输出语言：必须统一使用中文（Chinese）输出，无论转写文本是什么语言"},
        {{{"language", "Auto"}},
         "- 输出语言：自动根据转写文本语言输出（自动检测（根据转写文本语言））"},
        {{{"language", 42}},
         "- 输出语言：自动根据转写文本语言输出（自动检测（根据转写文本语言））"},
        {{{"language", "日本語"}}, "- 输出语言：必须统一使用日本語输出，无论转写文本是什么语言"},
        {{{"no_hallucination", false}}, "- 尽量减少编造信息"},
    };
    for (const Case& c : cases) {
        // Splitting first makes contains() compare whole lines. A search in the full text would
        // also accept a line that merely begins with the expected words.
        const QStringList lines =
            LLMRefiner::build_system_prompt(c.style, Json::object(), false).split('\n');
        EXPECT_TRUE(lines.contains(u(c.line))) << c.style.dump() << " missing " << c.line;
    }
}

TEST(SystemPrompt, DefaultClassroomHighlightsUsesConfiguredStyle) {
    // The tone is read back from the style itself, so rewording it does not break this test as
    // long as the new value is not one of the mapped words. Conciseness and language are pinned to
    // fixed values.
    const Json style = builtin_global_style();
    const QString prompt = LLMRefiner::build_system_prompt(style, Json::object(), false);
    const QStringList lines = prompt.split('\n');
    EXPECT_TRUE(lines.contains(u("- 语气：") + json_as_text(style["tone"])));
    EXPECT_TRUE(lines.contains(u("- 精炼程度：Moderate")));
    EXPECT_TRUE(
        lines.contains(u("- 输出语言：必须统一使用英文（English）输出，无论转写文本是什么语言")));
}

// ---- user prompt --------------------------------------------------------------------------

TEST(UserPrompt, DefaultParagraphStepWithEnglishExactBytes) {
    // The step is looked up by id, so its place in the built-in list does not matter. The match is
    // copied into the optional and outlives the loop, and the assertion stops the test before an
    // empty optional is read.
    std::optional<Step> step;
    for (const Step& s : builtin_default_steps())
        if (s.step_id == "classroom_highlights") step = s;
    ASSERT_TRUE(step);
    // The extra prompt is taken from the step rather than repeated here, so its wording can change
    // freely. What is pinned is that it is trimmed and stands between its heading and the
    // transcript. With an empty context the prompt starts directly at the module rules.
    const QString expected =
        u("模块规则（Classroom Highlights）：\n"
          "- 主题范围：回答内容必须严格限定在「Classroom Highlights」主题范围内\n"
          "- 内容相关性：只提取和精炼与「Classroom Highlights」直接相关的内容，忽略无关信息\n"
          "- 输出格式：段落\n"
          "- 句子数量：2-4句\n"
          "\n"
          "额外提示词：\n") +
        step->extra_prompt.trimmed() +
        u("\n"
          "\n"
          "转写文本：\n"
          "Today we painted leaves.\n"
          "\n"
          "请精炼转写文本并输出为JSON格式。只基于转写文本，不要添加额外信息。\n"
          "\n"
          "重要：输出内容必须统一使用英文（English），无论转写文本是什么语言。");
    // Without existing text the prompt asks for plain refinement. The language is passed apart
    // from the context and adds the closing reminder, where "English" is shown by its Chinese name
    // followed by the English one.
    EXPECT_EQ(LLMRefiner::build_user_prompt(*step, u("Today we painted leaves."), Json::object(),
                                            Json("English"), std::nullopt),
              expected);
}

TEST(UserPrompt, BulletsMergeWithRosterAndGendersExactBytes) {
    // The lower bound of 0 must survive as "0-4" and not be taken for a missing value. The extra
    // prompt has spaces around it to show that it is trimmed.
    const Step step = make_step("other_notes", "Other Notes", "bullets",
                                {{"bullet_count", {0, 4}},
                                 {"max_words_per_bullet", 40},
                                 {"required_elements", {"time", "place"}}},
                                u("  Only facts.  "));
    // These values exercise the clean-up of the roster. " Amy " is trimmed and the blank third
    // name is dropped, giving "Amy, Ben". The gender " Female " becomes "female", and Ben's empty
    // one becomes "auto". The empty teacher list yields no line at all.
    const Json context = {
        {"child_name", "Amy"},
        {"date", "2026-03-02"},
        {"class_name", "Sunflower"},
        {"children_roster", {" Amy ", "Ben", "  "}},
        {"children_gender", {{"Amy", " Female "}, {"Ben", ""}}},
        {"child_gender", "female"},
        {"teachers_roster", Json::array()},
    };
    const QString expected =
        u("上下文信息：\n"
          "- 孩子姓名：Amy\n"
          "- 日期：2026-03-02\n"
          "- 班级：Sunflower\n"
          "\n"
          "花名册（用于纠正发音错误和纠正代词性别）：\n"
          "- 孩子列表：Amy, Ben\n"
          "- 孩子性别：Amy=female, Ben=auto\n"
          "- 当前孩子性别：female\n") +
        u(kRosterNotes) +
        u("\n"
          "模块规则（Other Notes）：\n"
          "- 主题范围：回答内容必须严格限定在「Other Notes」主题范围内\n"
          "- 内容相关性：只提取和精炼与「Other Notes」直接相关的内容，忽略无关信息\n"
          "- 输出格式：要点列表（bullet points）\n"
          "- 要点数量：0-4条\n"
          "- 每条要点不超过40个词\n"
          "- 必须包含的元素：time, place\n"
          "\n"
          "额外提示词：\n"
          "Only facts.\n"
          "\n"
          "已有内容（必须保留）：\n"
          "- Napped well\n"
          "\n"
          "新转写文本：\n"
          "she drank water\n"
          "\n"
          "任务：将已有内容和新转写文本合并为统一的精炼文本。\n"
          "\n"
          "重要合并规则：\n"
          "1. 必须保留已有内容中的所有有用信息 - 不要丢弃它\n"
          "2. 必须保留新转写文本中的所有有用信息\n"
          "3. 将两个来源的信息逻辑地、连贯地合并\n"
          "4. 仅在两个来源都出现相同信息时去除重复内容\n"
          "5. 保持合并文本的逻辑流畅性和连贯性\n"
          "6. 确保输出格式符合要求（bullets）\n"
          "7. 只基于已有内容和转写文本，不要添加额外信息\n"
          "\n"
          "记住：已有内容很重要，必须包含在最终输出中，而不是被转写文本替换。\n"
          "\n"
          "重要：输出内容必须统一使用Korean，无论转写文本是什么语言。");
    // Existing text that is not blank switches the prompt to merging: it gets its own section, the
    // transcript is labelled as new, and the merge rules replace the plain request. Rule 6 names
    // the raw format, "bullets", not the Chinese label used further up.
    EXPECT_EQ(LLMRefiner::build_user_prompt(step, u("she drank water"), context, Json("Korean"),
                                            u("  - Napped well  ")),
              expected);
}

// Genders alone are enough to open the roster section, but with no names in the roster there is no
// list and no gender line, only the heading and the notes. The context heading is printed as well,
// with nothing beneath it.
TEST(UserPrompt, NameStepWithGendersOnlyAndAutoLanguageExactBytes) {
    // The name format has no label of its own and no count, so the rules end with the raw word
    // "name".
    const Step step = make_step("child_name", "Child Name", "name");
    const Json context = {{"children_gender", {{"Amy", "female"}}},
                          {"children_roster", Json::array()}};
    const QString expected =
        u("上下文信息：\n"
          "\n"
          "花名册（用于纠正发音错误和纠正代词性别）：\n") +
        u(kRosterNotes) +
        u("\n"
          "模块规则（Child Name）：\n"
          "- 主题范围：回答内容必须严格限定在「Child Name」主题范围内\n"
          "- 内容相关性：只提取和精炼与「Child Name」直接相关的内容，忽略无关信息\n"
          "- 输出格式：name\n"
          "\n"
          "转写文本：\n"
          "amy\n"
          "\n"
          "请精炼转写文本并输出为JSON格式。只基于转写文本，不要添加额外信息。");
    // Existing text of spaces only counts as none, so this is the plain request and not a merge.
    // The language "auto" adds no reminder, which leaves the request as the last line.
    EXPECT_EQ(LLMRefiner::build_user_prompt(step, u("amy"), context, Json("auto"), u("   ")),
              expected);
}

TEST(UserPrompt, ContextAndLanguageVariants) {
    const Step step = make_step("learning_highlights", "Learning", "paragraph");
    // No named children and empty values: no context part at all.
    const Json empty_context = {{"child_name", ""},
                                {"children_roster", Json::array()},
                                {"children_gender", Json::object()},
                                {"teachers_roster", Json::array()}};
    QString prompt =
        LLMRefiner::build_user_prompt(step, u("x"), empty_context, Json("AUTO"), std::nullopt);
    // Starting with the module rules proves that neither the context heading nor the roster
    // heading was written. The language "AUTO" is recognised whatever its case.
    EXPECT_TRUE(prompt.startsWith(u("模块规则（Learning）：\n"))) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(u("重要：")));
    // A non-text or empty language adds nothing; any other text is used as written.
    EXPECT_FALSE(LLMRefiner::build_user_prompt(step, u("x"), {}, Json(7), std::nullopt)
                     .contains(u("重要：")));
    EXPECT_FALSE(LLMRefiner::build_user_prompt(step, u("x"), {}, Json(""), std::nullopt)
                     .contains(u("重要：")));
    EXPECT_TRUE(
        LLMRefiner::build_user_prompt(step, u("x"), {}, Json("chinese"), std::nullopt)
            .endsWith(
                u("\n\n重要：输出内容必须统一使用中文（Chinese），无论转写文本是什么语言。")));
    // Paragraph defaults without rules.
    EXPECT_TRUE(LLMRefiner::build_user_prompt(step, u("x"), {}, Json("auto"), std::nullopt)
                    .contains(u("\n- 句子数量：2-4句\n")));
    // Bullet defaults without rules.
    const Step bullets = make_step("today", "Today", "bullets");
    // The searched text spans two lines, so it also fixes their order: the count first, then the
    // word limit.
    EXPECT_TRUE(LLMRefiner::build_user_prompt(bullets, u("x"), {}, Json("auto"), std::nullopt)
                    .contains(u("- 要点数量：3-5条\n- 每条要点不超过20个词\n")));
}

// A range has to be a list of exactly two values. The cases cover a single number, a list of three
// and, for bullets, the text "3-5". The prompt builder refuses such rules, while the schema
// builder falls back to its defaults for a single number.
TEST(UserPrompt, RulesThatAreNotPairsFailWhileBuilding) {
    for (const Json& rules : {Json{{"sentences", 3}}, Json{{"sentences", {1, 2, 3}}}}) {
        const Step step = make_step("p", "P", "paragraph", rules);
        EXPECT_THROW(LLMRefiner::build_user_prompt(step, u("x"), {}, Json("auto"), std::nullopt),
                     RefinerFailure)
            << rules.dump();
    }
    const Step bullets = make_step("b", "B", "bullets", {{"bullet_count", "3-5"}});
    EXPECT_THROW(LLMRefiner::build_user_prompt(bullets, u("x"), {}, Json("auto"), std::nullopt),
                 RefinerFailure);
}

// ---- schema -------------------------------------------------------------------------------

TEST(AnswerSchema, ShapesOfTheThreeFormats) {
    // The name schema takes nothing from the rules. In each format both fields are required and
    // further ones are forbidden, as the strict mode requested from the service demands.
    EXPECT_EQ(LLMRefiner::build_json_schema(u("name"), Json::object()),
              Json::parse(R"({"type":"object","properties":{
                  "format":{"type":"string","enum":["name"]},
                  "name":{"type":"string","description":"提取的姓名，去除标点和多余空格"}},
                  "required":["format","name"],"additionalProperties":false})"));
    // The sentence range can only be put in words: {1, 3} turns into "1-3个句子" in the description,
    // and nothing in the schema enforces it.
    EXPECT_EQ(LLMRefiner::build_json_schema(u("paragraph"), {{"sentences", {1, 3}}}),
              Json::parse(R"({"type":"object","properties":{
                  "format":{"type":"string","enum":["paragraph"]},
                  "text":{"type":"string","description":"精炼后的段落文本，1-3个句子，仅基于转写文本。"}},
                  "required":["format","text"],"additionalProperties":false})"));
    // The bullet count becomes real limits, minItems 0 and maxItems 2. The word limit has no
    // counterpart for the items and is stated in the description alone.
    EXPECT_EQ(LLMRefiner::build_json_schema(
                  u("bullets"), {{"bullet_count", {0, 2}}, {"max_words_per_bullet", 20}}),
              Json::parse(R"({"type":"object","properties":{
                  "format":{"type":"string","enum":["bullets"]},
                  "bullets":{"type":"array","items":{"type":"string"},"minItems":0,"maxItems":2,
                             "description":"要点列表，每点不超过20个词，仅基于转写文本。"}},
                  "required":["format","bullets"],"additionalProperties":false})"));
    // Key order is part of the request as sent.
    EXPECT_EQ(LLMRefiner::build_json_schema(u("name"), Json::object()).dump().substr(0, 30),
              R"({"type":"object","properties":)");
}

TEST(AnswerSchema, DefaultsAndUnsupportedFormat) {
    // The defaults of 3 and 5 are the same as the "3-5条" in the user prompt. If the two drifted
    // apart, the model would be told one range and held to another.
    const Json bullets = LLMRefiner::build_json_schema(u("bullets"), Json::object());
    EXPECT_EQ(bullets["properties"]["bullets"]["minItems"], 3);
    EXPECT_EQ(bullets["properties"]["bullets"]["maxItems"], 5);
    // A single number is not a list: the schema takes the defaults.
    const Json paragraph = LLMRefiner::build_json_schema(u("paragraph"), {{"sentences", 3}});
    EXPECT_EQ(paragraph["properties"]["text"]["description"],
              "精炼后的段落文本，2-4个句子，仅基于转写文本。");
    // EXPECT_THROW would check just the type, so the exception is caught by hand to compare its
    // message. ADD_FAILURE is reached only when the call returns normally.
    try {
        LLMRefiner::build_json_schema(u("table"), Json::object());
        ADD_FAILURE() << "no failure";
    } catch (const RefinerFailure& e) {
        EXPECT_EQ(e.message(), u("不支持的输出格式: table"));
    }
}

// ---- normalisation ------------------------------------------------------------------------

TEST(NormalizeOutput, Cases) {
    // One answer in the given format and the text it must turn into.
    struct Case {
        const char* format;
        Json answer;
        const char* text;
    };
    // A missing field is not an error and gives an empty text, whether or not the answer names its
    // format. Bullets are trimmed, blank ones are dropped, and the rest are joined with "- " in
    // front and a newline between, so four entries with two blanks make two lines.
    const std::vector<Case> cases = {
        {"name", {{"format", "name"}, {"name", "  Amy  "}}, "Amy"},
        {"name", {{"format", "name"}}, ""},
        {"paragraph", {{"text", "\n Good day. \n"}}, "Good day."},
        {"paragraph", {{"format", "paragraph"}}, ""},
        {"bullets",
         {{"bullets", {" Lunch: rice ", "", "   ", "Snack: apple"}}},
         "- Lunch: rice\n- Snack: apple"},
        {"bullets", {{"bullets", Json::array()}}, ""},
        {"bullets", {{"format", "bullets"}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LLMRefiner::normalize_output(c.answer, u(c.format)).text, u(c.text))
            << c.answer.dump();
    }
    // The list form is kept beside the text: the same cleaned items, without the dash.
    const NormalizedOutput out =
        LLMRefiner::normalize_output({{"bullets", {" a ", "", "b"}}}, u("bullets"));
    EXPECT_EQ(out.format, u("bullets"));
    EXPECT_EQ(out.bullets, QStringList({u("a"), u("b")}));

    // A field that is present but of the wrong kind is a failure, unlike a missing one. In the
    // last case a single number among the bullets rejects the whole answer instead of being
    // skipped.
    for (const auto& [format, answer] :
         std::vector<std::pair<const char*, Json>>{{"paragraph", {{"text", 5}}},
                                                   {"name", {{"name", {"Amy"}}}},
                                                   {"bullets", {{"bullets", "one"}}},
                                                   {"bullets", {{"bullets", {"one", 2}}}}}) {
        EXPECT_THROW(LLMRefiner::normalize_output(answer, u(format)), RefinerFailure)
            << answer.dump();
    }
}

// The kind is recognised from the error text alone, by status code or by keyword, and case does
// not matter: "RATE_LIMIT" and "Unauthorized" both match. An error of another kind, such as a 500,
// gives no value, so the caller has to report it in its own words.
TEST(ClassifyFailure, TextsOfTheKnownKinds) {
    EXPECT_EQ(LLMRefiner::classify_failure(u("Error code: 429 - slow down")),
              u("API限流，请稍后重试"));
    EXPECT_EQ(LLMRefiner::classify_failure(u("RATE_LIMIT exceeded")), u("API限流，请稍后重试"));
    EXPECT_EQ(LLMRefiner::classify_failure(u("Error code: 401 - {}")),
              u("API Key无效，请检查配置"));
    EXPECT_EQ(LLMRefiner::classify_failure(u("Unauthorized")), u("API Key无效，请检查配置"));
    EXPECT_EQ(LLMRefiner::classify_failure(u("Request timeout: 30 s")),
              u("API请求超时，请检查网络"));
    EXPECT_EQ(LLMRefiner::classify_failure(u("Error code: 500 - boom")), std::nullopt);
    // Only the first 200 characters count.
    EXPECT_EQ(LLMRefiner::classify_failure(QString(200, 'x') + u("429")), std::nullopt);
}

// ---- configured style ---------------------------------------------------------------------

TEST(GlobalStyleFile, MissingInvalidWithoutAndWithStyle) {
    // The final load below passes no path and still finds the file written under this folder, so
    // the folder has to stay in place as the data folder until the test ends.
    test::TempDataDir dir;
    LogCapture log;
    EXPECT_EQ(load_global_style_from_json(dir.file("nope.json")), DEFAULT_GLOBAL_STYLE);

    ASSERT_TRUE(test::write_text_file(dir.file("bad.json"), "{ not json"));
    // A file that cannot be parsed gives the defaults, as a missing one does, but it must also
    // leave a warning that names the file.
    EXPECT_EQ(load_global_style_from_json(dir.file("bad.json")), DEFAULT_GLOBAL_STYLE);
    EXPECT_TRUE(log.has("WARNING", "bad.json")) << log.dump();

    ASSERT_TRUE(test::write_text_file(dir.file("none.json"), R"({"steps": []})"));
    EXPECT_EQ(load_global_style_from_json(dir.file("none.json")), DEFAULT_GLOBAL_STYLE);

    ASSERT_TRUE(test::write_text_file(
        dir.file("c.json"), R"({"global_style": {"tone": "casual", "language": "English"}})"));
    // The style comes back just as the file has it, without the missing keys being filled in. That
    // is left to build_system_prompt, which applies its defaults key by key.
    EXPECT_EQ(load_global_style_from_json(dir.file("c.json")),
              Json::parse(R"({"tone": "casual", "language": "English"})"));

    // Without a path: the user's configs/config_content.json.
    ASSERT_TRUE(test::write_text_file(dir.file("configs/config_content.json"),
                                      R"({"global_style": {"tone": "formal"}})"));
    EXPECT_EQ(load_global_style_from_json(), Json::parse(R"({"tone": "formal"})"));
}

// ---- exchanges with the stand-in ------------------------------------------------------------

class RefinerExchange : public test::DevserverTest {
  protected:
    // The base class brings up the server first, because its address goes into the environment.
    // After a fatal failure there the rest is skipped, since server_ may not be usable. The
    // variables must be set before a test creates a refiner.
    void SetUp() override {
        DevserverTest::SetUp();
        if (HasFatalFailure()) return;
        qputenv("OPENAI_BASE_URL", server_->openai_base_url().toUtf8());
        qputenv("OPENAI_API_KEY", "sk-test-refiner");
    }
    // The environment belongs to the whole process. A key left behind would reach later tests,
    // including those that expect none.
    void TearDown() override {
        qunsetenv("OPENAI_BASE_URL");
        qunsetenv("OPENAI_API_KEY");
    }
    // The requests the server has recorded for the chat endpoint. Tests use their number to prove
    // that a call was made once, or not at all.
    Json chat_requests() const { return server_->received(u("POST"), u("/v1/chat/completions")); }
    // Sets the content of the next chat answer, so it has to run before the refinement that should
    // receive it. A failed assertion ends this helper only, not the test that called it.
    void queue_content(const Json& content) {
        ASSERT_TRUE(server_->queue(
            {{"method", "POST"}, {"path", "/v1/chat/completions"}, {"chat_content", content}}));
    }

    // Keeps the key file and the configuration of each test in a folder of its own, so that
    // without the environment variable there is no key to be found unless the test writes one.
    test::TempDataDir data_dir_;
    LogCapture log_;
};

TEST_F(RefinerExchange, RequestCarriesModelPromptsAndStrictSchema) {
    const Step step =
        make_step("learning_highlights", "Learning & Highlights", "paragraph",
                  {{"sentences", {2, 4}}}, u("Keep it warm."), {{"language", "English"}});
    const Json context = {{"child_name", "Amy"}, {"children_roster", {"Amy"}}};
    // The spaces around the text show that the answer is normalised on its way into the result.
    queue_content({{"format", "paragraph"}, {"text", "  Amy built a tower.  "}});

    // No key and no style are handed over. The key then comes from the environment, as the
    // authorization header shows, and the empty style leads to the same prompt as
    // DEFAULT_GLOBAL_STYLE.
    LLMRefiner refiner(std::nullopt, Json::object());
    ASSERT_TRUE(refiner.has_client());
    const RefineResult result =
        refiner.refine(step, u("嗯 Amy built a tower"), context, u("Amy read."));
    ASSERT_TRUE(result.success) << log_.dump();
    EXPECT_EQ(result.text, u("Amy built a tower."));
    EXPECT_TRUE(log_.has("INFO", u("LLM精炼成功: step_id=learning_highlights")));

    const Json requests = chat_requests();
    // Fatal, because the lines below index into the first request.
    ASSERT_EQ(requests.size(), 1u);
    const Json& request = requests[0];
    EXPECT_EQ(request["headers"]["authorization"], "Bearer sk-test-refiner");
    const Json& body = request["json"];
    EXPECT_EQ(body["model"], "gpt-4o-2024-08-06");
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // Merge mode is expected because refine() was given existing text, "Amy read.". The prompts
    // are rebuilt with the same static builders, whose exact wording is pinned by the tests above.
    EXPECT_EQ(body["messages"][0]["content"],
              LLMRefiner::build_system_prompt(DEFAULT_GLOBAL_STYLE, step.style_overrides, true)
                  .toStdString());
    EXPECT_EQ(body["messages"][1]["role"], "user");
    // The step's own override supplies the language, since the refiner's style is empty.
    EXPECT_EQ(body["messages"][1]["content"],
              LLMRefiner::build_user_prompt(step, u("嗯 Amy built a tower"), context,
                                            Json("English"), u("Amy read."))
                  .toStdString());
    const Json& format = body["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    EXPECT_EQ(format["json_schema"]["name"], "refined_output");
    EXPECT_EQ(format["json_schema"]["strict"], true);
    EXPECT_EQ(format["json_schema"]["schema"],
              LLMRefiner::build_json_schema(u("paragraph"), step.module_rules));
}

TEST_F(RefinerExchange, RefineTranscriptTrimsAndFormatsBullets) {
    const Step step = make_step("lunch_snack", "Lunch & Snack", "bullets",
                                {{"bullet_count", {0, 2}}, {"max_words_per_bullet", 20}});
    queue_content({{"format", "bullets"}, {"bullets", {" Lunch: rice ", "", "Snack: apple"}}});
    // refine_transcript returns the text directly and creates its refiner itself, so it depends on
    // the environment set by the fixture.
    EXPECT_EQ(refine_transcript(step, u("  rice and apple \n")),
              u("- Lunch: rice\n- Snack: apple"));
    const Json requests = chat_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string user = requests[0]["json"]["messages"][1]["content"];
    // The newlines on both sides show that the trimmed transcript fills its line, with none of its
    // original spaces left.
    EXPECT_NE(user.find("\n转写文本：\nrice and apple\n"), std::string::npos) << user;
    EXPECT_EQ(requests[0]["json"]["response_format"]["json_schema"]["schema"]["properties"]
                      ["bullets"]["maxItems"],
              2);

    // No bullets at all is a success with an empty text.
    queue_content({{"format", "bullets"}, {"bullets", Json::array()}});
    // QString() compares equal to any empty string, so this does not tell a null string from an
    // empty one. What matters is that no exception is thrown.
    EXPECT_EQ(refine_transcript(step, u("nothing to report")), QString());
}

TEST_F(RefinerExchange, ServiceFailuresAreClassifiedAndLogged) {
    const Step step = make_step("today_activities", "Today's Activities", "bullets");
    // One way for the exchange to go wrong. A null error_log means that only the general failure
    // warning is checked.
    struct Case {
        const char* name;
        Json spec;              // queued answer
        int timeout_ms;         // request time-out of the refiner
        const char* error_log;  // expected in an ERROR or WARNING line
    };
    const Json openai_error = {{"error",
                                {{"message", "Incorrect API key provided."},
                                 {"type", "invalid_request_error"},
                                 {"code", "invalid_api_key"}}}};
    // The cases move from the transport inwards: error statuses, an answer delayed by 2000 ms
    // against a limit of 300 ms, then status 200 with unusable content. "not json" is a sound
    // response whose content is no JSON, whereas in "body not JSON" the response itself cannot be
    // read. The empty object must fail here, although normalize_output gives an empty text for an
    // answer that lacks its field.
    const std::vector<Case> cases = {
        {"401", {{"status", 401}, {"body", openai_error}}, 30000, "API Key无效，请检查配置"},
        {"429",
         {{"status", 429},
          {"body",
           {{"error", {{"message", "Rate limit reached"}, {"code", "rate_limit_exceeded"}}}}}},
         30000,
         "API限流，请稍后重试"},
        {"500",
         {{"status", 500}, {"body", {{"error", {{"message", "boom"}}}}}},
         30000,
         "Error code: 500"},
        {"timeout", {{"delay_ms", 2000}}, 300, "API请求超时，请检查网络"},
        {"not json",
         {{"chat_content", "this is not JSON"}},
         30000,
         "LLM返回的content无法解析为JSON"},
        {"no content", {{"chat_content", nullptr}}, 30000, nullptr},
        {"empty object", {{"chat_content", Json::object()}}, 30000, nullptr},
        {"wrong kind",
         {{"chat_content", {{"format", "bullets"}, {"bullets", "x"}}}},
         30000,
         "TypeError"},
        {"body not JSON",
         {{"status", 200}, {"body", "<html>oops</html>"}, {"content_type", "text/html"}},
         30000,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the answers and requests of the previous case. Without it the count of one
        // request further down would fail from the second case on.
        ASSERT_TRUE(server_->reset());
        Json spec = c.spec;
        spec["method"] = "POST";
        spec["path"] = "/v1/chat/completions";
        ASSERT_TRUE(server_->queue(spec));
        // A fresh capture for each case, so that a line logged by an earlier one cannot satisfy
        // the checks.
        LogCapture log;
        LLMRefiner refiner;
        refiner.set_request_timeout(std::chrono::milliseconds(c.timeout_ms));
        const RefineResult result = refiner.refine(step, u("we played outside"));
        // Failures of the service are reported through the result and not thrown. The text stays
        // unset, which keeps them apart from a success with an empty text.
        EXPECT_FALSE(result.success);
        EXPECT_FALSE(result.text.has_value());
        EXPECT_EQ(chat_requests().size(), 1u) << "exactly one request, never repeated";
        EXPECT_TRUE(log.has("WARNING", u("LLM精炼失败: step_id=today_activities"))) << log.dump();
        if (c.error_log) {
            EXPECT_TRUE(log.has("ERROR", u(c.error_log)) || log.has("WARNING", u(c.error_log)))
                << log.dump();
        }
    }
}

TEST_F(RefinerExchange, RefineTranscriptFailsWithTheStepId) {
    const Step step = make_step("learning_highlights", "Learning", "paragraph");
    // An explicit status and body, where queue_content can only supply the content of a chat
    // answer.
    ASSERT_TRUE(server_->queue_answer(u("POST"), u("/v1/chat/completions"), 500,
                                      {{"error", {{"message", "down"}}}}));
    try {
        refine_transcript(step, u("a good day"));
        ADD_FAILURE() << "no failure";
    } catch (const RefinementError& e) {
        // Where refine() returns a failed result, refine_transcript throws. The message names the
        // step and leaves out the service's own text, "down".
        EXPECT_EQ(e.message(), u("AI refinement failed: step_id=learning_highlights"));
    }
}

TEST_F(RefinerExchange, NoKeyBlankTranscriptAndBadRulesSendNothing) {
    const Step step = make_step("learning_highlights", "Learning", "paragraph");
    // Blank transcript: empty text, no request (the key is there).
    EXPECT_EQ(refine_transcript(step, u(" \n\t ")), QString());

    // Rules that cannot be used fail while building the prompt, before any request.
    const Step bad = make_step("p", "P", "paragraph", {{"sentences", 3}});
    // The failure raised while building the prompt is caught inside refine() and turned into a
    // failed result, so callers need not expect RefinerFailure from it.
    EXPECT_FALSE(LLMRefiner().refine(bad, u("text")).success);
    EXPECT_TRUE(log_.has("WARNING", u("LLM精炼失败: step_id=p")));
    // An unknown format ends the same way, and its message reaches the log.
    EXPECT_FALSE(LLMRefiner().refine(make_step("q", "Q", "table"), u("text")).success);
    EXPECT_TRUE(log_.has("WARNING", u("不支持的输出格式: table")));

    // No key anywhere: every refinement fails without a request, and it is logged.
    qunsetenv("OPENAI_API_KEY");
    EXPECT_FALSE(LLMRefiner().has_client());
    EXPECT_FALSE(LLMRefiner().refine(step, u("text")).success);
    // The transcript must not be blank here: a blank one returns an empty text and would hide the
    // missing key.
    EXPECT_THROW(refine_transcript(step, u("a good day")), RefinementError);
    EXPECT_TRUE(log_.has("WARNING", u("OPENAI_API_KEY"))) << log_.dump();
    // Counts over the whole test, so it covers the blank transcript and the unusable rules as well
    // as the missing key.
    EXPECT_EQ(chat_requests().size(), 0u);
}

TEST_F(RefinerExchange, KeyIsReloadedFromDiskForEveryCall) {
    // The fixture has put a key into the environment. Removing it leaves the file as the only
    // source.
    qunsetenv("OPENAI_API_KEY");
    const Step step = make_step("learning_highlights", "Learning", "paragraph");
    const QString key_file = data_dir_.file("credentials/chatGPT_API_key.txt");
    ASSERT_TRUE(test::write_text_file(key_file, "sk-first\n"));
    // No answer is queued, so the test relies on the server's own default reply giving a text that
    // is not empty. The newline after the key in the file must not end up in the header.
    EXPECT_FALSE(refine_transcript(step, u("first take")).isEmpty());
    // The file is overwritten between two calls in the same process. A key cached after the first
    // call would show up as "sk-first" in the second request.
    ASSERT_TRUE(test::write_text_file(key_file, "sk-second"));
    EXPECT_FALSE(refine_transcript(step, u("second take")).isEmpty());
    const Json requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-first");
    EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer sk-second");
    // Goes through the log of both calls: neither key may appear in it at any level.
    for (const QString& line : log_.lines())
        EXPECT_FALSE(line.contains(u("sk-first")) || line.contains(u("sk-second")))
            << "key logged: " << line.toStdString();
}

}  // namespace
}  // namespace wh
