/*
 * Turns a speech transcript into refined text for one step by asking a chat model for an answer
 * bound to a JSON schema. refine() drives it: it builds the schema and both prompts from the step
 * and the global style, sends them through call_openai_responses, and lets normalize_output
 * flatten the answer into text. The helpers report bad rules or answers by throwing
 * RefinerFailure, which refine() logs and turns into a default result. The client is created once
 * in the constructor; without it refine() returns at once. load_global_style_from_json reads a
 * style that can be given to the constructor.
 */
#include "refine/llm_refiner.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include "platform/openai_client.h"
#include "utils/resource_path.h"
#include "utils/secret_manager.h"

Q_LOGGING_CATEGORY(lcLlmRefiner, "refine.llm_refiner")

namespace wh {

namespace {

// A step's output_format is compared with these exactly, including case. Any other value is
// refused by build_json_schema and normalize_output, and the schema's enum literals must stay
// equal to them.
const QString kNameFormat = QStringLiteral("name");
const QString kParagraphFormat = QStringLiteral("paragraph");
const QString kBulletsFormat = QStringLiteral("bullets");

// The value under `key` of a JSON object, or null.
Json _member(const Json& object, const char* key) {
    // A non-object, null included, counts as having no members, so callers can look up keys
    // without testing the type first. An explicit null cannot be told from a missing key.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// A style value as text; `fallback` when the key is missing.
QString _style_text(const Json& style, const char* key, const QString& fallback) {
    // Only a missing key gives the fallback. A key that is present with null or an empty text
    // keeps that value.
    if (!style.is_object() || !style.contains(key)) return fallback;
    return json_as_text(style.at(key));
}

// A context value as text; "" when missing, null or empty.
QString _context_text(const Json& context, const char* key) {
    const Json value = _member(context, key);
    if (!json_truthy(value)) return {};
    return json_as_text(value);
}

// Global style overlaid key by key with the step's overrides.
Json _style_in_effect(const Json& global_style, const Json& style_overrides) {
    // The overlay is one level deep: {tone: formal, language: auto} with {language: english} gives
    // {tone: formal, language: english}, but a nested object would be replaced whole. A value on
    // either side that is not an object counts as empty.
    Json style = global_style.is_object() ? global_style : Json::object();
    if (style_overrides.is_object()) {
        for (auto it = style_overrides.begin(); it != style_overrides.end(); ++it)
            style[it.key()] = it.value();
    }
    return style;
}

// A [min, max] rule: the pair when the value is a two-element list, the defaults when the
// key is missing; anything else cannot be used for the prompt.
std::pair<Json, Json> _pair_rule_for_prompt(const Json& rules, const char* key, int low, int high) {
    if (!rules.is_object() || !rules.contains(key)) return {Json(low), Json(high)};
    const Json& value = rules.at(key);
    // Stricter than the schema variant: [3, 5, 7] is refused here, while _pair_rule_for_schema
    // takes its first two values.
    if (!value.is_array() || value.size() != 2) {
        throw RefinerFailure(QStringLiteral("ValueError"),
                             QStringLiteral("module_rules.%1 must be a list of two values, got %2")
                                 .arg(QString::fromLatin1(key), json_as_text(value)));
    }
    return {value.at(0), value.at(1)};
}

// A [min, max] rule for the schema: the pair when the value is a list, else the defaults.
std::pair<Json, Json> _pair_rule_for_schema(const Json& rules, const char* key, int low, int high) {
    const Json value = _member(rules, key);
    // A plain number such as 4 gives the defaults here. refine() still fails for it, because
    // _pair_rule_for_prompt refuses the same value before a request is sent.
    if (!value.is_array()) return {Json(low), Json(high)};
    if (value.size() < 2) {
        throw RefinerFailure(QStringLiteral("IndexError"),
                             QStringLiteral("module_rules.%1 needs a minimum and a maximum")
                                 .arg(QString::fromLatin1(key)));
    }
    return {value.at(0), value.at(1)};
}

// Read by both the schema and the user prompt so that they quote the same limit. The value is
// returned with whatever type the rules give it.
Json _max_words(const Json& rules) {
    if (rules.is_object() && rules.contains("max_words_per_bullet"))
        return rules.at("max_words_per_bullet");
    return 20;
}

// Known codes become Chinese wording for the prompt. Matching is case-sensitive, and an unknown
// value passes through unchanged, so a style may hold free wording instead of a code.
QString _tone_text(const QString& tone) {
    if (tone == QLatin1String("polite_parent_friendly"))
        return QStringLiteral("礼貌、家长友好、专业");
    if (tone == QLatin1String("formal")) return QStringLiteral("正式、专业");
    if (tone == QLatin1String("casual")) return QStringLiteral("轻松、友好");
    return tone;
}

// Same scheme as _tone_text: three known codes, and other text is used as it stands.
QString _conciseness_text(const QString& conciseness) {
    if (conciseness == QLatin1String("high")) return QStringLiteral("高度精炼，去除冗余");
    if (conciseness == QLatin1String("medium")) return QStringLiteral("适度精炼");
    if (conciseness == QLatin1String("low")) return QStringLiteral("保留更多细节");
    return conciseness;
}

QString _language_requirement(const Json& style) {
    const Json value =
        style.is_object() && style.contains("language") ? style.at("language") : Json("auto");
    // A language that is not a string is treated as auto.
    const QString language = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                               : QStringLiteral("auto");
    // Lower case is used for comparing only. "ENGLISH" matches the first case, while "French"
    // matches none and is put into the sentence as written.
    const QString lower = language.toLower();
    if (lower == QLatin1String("english"))
        return QStringLiteral("必须统一使用英文（English）输出，无论转写文本是什么语言");
    if (lower == QLatin1String("chinese"))
        return QStringLiteral("必须统一使用中文（Chinese）输出，无论转写文本是什么语言");
    if (lower == QLatin1String("auto"))
        return QStringLiteral("自动根据转写文本语言输出（自动检测（根据转写文本语言））");
    return QStringLiteral("必须统一使用") + language +
           QStringLiteral("输出，无论转写文本是什么语言");
}

// Works from nanoseconds, so 1234000000 is shown as "1.23".
QString _elapsed_seconds(const QElapsedTimer& timer) {
    return QString::number(timer.nsecsElapsed() / 1e9, 'f', 2);
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

LLMRefiner::LLMRefiner(const std::optional<QString>& api_key,
                       const std::optional<Json>& global_style)
    : global_style_(global_style && json_truthy(*global_style) ? *global_style
                                                               : DEFAULT_GLOBAL_STYLE) {
    std::optional<QString> key = api_key;
    // Only an absent key starts the lookup. A key that was passed but is blank skips it and leaves
    // the refiner without a client.
    if (!key) {
        const KeyWithSource loaded = load_api_key_with_source();
        key = loaded.key;
        if (key && !key->trimmed().isEmpty())
            qCInfo(lcLlmRefiner).noquote() << "OpenAI API key loaded from" << loaded.source;
    }
    if (!key || key->trimmed().isEmpty()) {
        // A missing key is not fatal: the object is still constructed, client_ stays null and
        // refine() returns default results.
        qCWarning(lcLlmRefiner).noquote()
            << "No OpenAI API key found (environment variable" << OPENAI_API_KEY_ENV
            << "or credential file" << OPENAI_KEY_ENCRYPTED_FILE << "/" << OPENAI_KEY_PLAIN_FILE
            << "); AI refinement is unavailable.";
        return;
    }
    // The client's constructor throws on a blank key. Catching here keeps a failed client from
    // failing the refiner; client_ then stays null, just as without a key.
    try {
        client_ = std::make_shared<openai::OpenAIClient>(*key);
    } catch (const std::exception& e) {
        qCWarning(lcLlmRefiner).noquote()
            << "Could not create the OpenAI client:" << QString::fromUtf8(e.what());
    }
}

LLMRefiner::~LLMRefiner() = default;

// ---- schema -----------------------------------------------------------------------------

Json LLMRefiner::build_json_schema(const QString& output_format, const Json& module_rules) {
    Json properties = Json::object();
    // Name of the single content field that stands beside "format". Each branch sets it, and it
    // ends up in the required list, so it must equal the property key added in the same branch.
    QString second;
    if (output_format == kNameFormat) {
        second = kNameFormat;
        // An enum with one value leaves the model no other format to answer with.
        properties["format"] = {{"type", "string"}, {"enum", {"name"}}};
        properties["name"] = {{"type", "string"},
                              {"description", "提取的姓名，去除标点和多余空格"}};
    } else if (output_format == kParagraphFormat) {
        second = QStringLiteral("text");
        // The sentence range appears only in the description, by default as "2-4", so it guides
        // the model; the schema itself sets no bound on the text.
        const auto [low, high] = _pair_rule_for_schema(module_rules, "sentences", 2, 4);
        properties["format"] = {{"type", "string"}, {"enum", {"paragraph"}}};
        const QString description = QStringLiteral("精炼后的段落文本，") + json_as_text(low) + "-" +
                                    json_as_text(high) + QStringLiteral("个句子，仅基于转写文本。");
        properties["text"] = {{"type", "string"}, {"description", to_std(description)}};
    } else if (output_format == kBulletsFormat) {
        second = kBulletsFormat;
        // Unlike the sentence range, these two values become minItems and maxItems and so are part
        // of the schema's constraints. Without a rule they are 3 and 5.
        const auto [low, high] = _pair_rule_for_schema(module_rules, "bullet_count", 3, 5);
        // The word limit per bullet has no schema keyword here and is given in words only.
        const QString description = QStringLiteral("要点列表，每点不超过") +
                                    json_as_text(_max_words(module_rules)) +
                                    QStringLiteral("个词，仅基于转写文本。");
        properties["format"] = {{"type", "string"}, {"enum", {"bullets"}}};
        properties["bullets"] = {{"type", "array"},
                                 {"items", {{"type", "string"}}},
                                 {"minItems", low},
                                 {"maxItems", high},
                                 {"description", to_std(description)}};
    } else {
        throw RefinerFailure(QStringLiteral("ValueError"),
                             QStringLiteral("不支持的输出格式: ") + output_format);
    }
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = properties;
    // The schema is sent in strict mode, which requires every property to be listed as required
    // and additional ones to be ruled out. For bullets the list is ["format", "bullets"]; a
    // property added above must be added here too.
    schema["required"] = Json::array({"format", to_std(second)});
    schema["additionalProperties"] = false;
    return schema;
}

// ---- prompts ----------------------------------------------------------------------------

QString LLMRefiner::build_system_prompt(const Json& global_style, const Json& style_overrides,
                                        bool is_merge_mode) {
    // Takes the global style and the overrides separately and merges them itself, so callers pass
    // the unmerged values.
    const Json style = _style_in_effect(global_style, style_overrides);
    const QString tone =
        _tone_text(_style_text(style, "tone", QStringLiteral("polite_parent_friendly")));
    const QString conciseness =
        _conciseness_text(_style_text(style, "conciseness", QStringLiteral("high")));
    // A missing flag counts as true. Setting it to false softens only this one rule; the plain
    // mode's other principles still forbid additions.
    const bool no_hallucination =
        style.contains("no_hallucination") ? json_truthy(style.at("no_hallucination")) : true;
    const QString hallucination_rule = no_hallucination
                                           ? QStringLiteral("禁止编造任何转写文本之外的信息")
                                           : QStringLiteral("尽量减少编造信息");
    const QString language_requirement = _language_requirement(style);

    QStringList lines;
    // Merging has two sources, so this branch drops the rules that bind the model to the
    // transcript alone and asks for the existing content to be kept.
    if (is_merge_mode) {
        lines << QStringLiteral(
                     "你是幼儿园报告撰写助手。将已有内容和转写文本合并为统一的精炼文本。")
              << QString() << QStringLiteral("核心原则：")
              << QStringLiteral("- 必须保留已有内容和转写文本中的所有有用信息")
              << QStringLiteral("- 不要丢弃已有内容中的信息")
              << QStringLiteral("- 在保留两个来源的独特信息的同时去除重复内容")
              << QStringLiteral("- 合并时保持逻辑连贯性")
              << QStringLiteral("- 只能进行：去除口语词、整理语法、调整格式")
              << QStringLiteral("- ") + hallucination_rule;
    } else {
        lines << QStringLiteral("你是幼儿园报告撰写助手。将语音转写文本精炼为结构化格式。")
              << QString() << QStringLiteral("核心原则：")
              << QStringLiteral("- 严格禁止添加转写文本中没有的信息")
              << QStringLiteral("- 禁止使用上下文信息补充内容")
              << QStringLiteral("- 只能进行：去除口语词、整理语法、调整格式")
              << QStringLiteral("- ") + hallucination_rule;
    }
    // Shared tail for both modes. The + binds tighter than <<, so each label and its value form
    // one list entry and thus one line; the empty QString makes a blank line.
    lines << QString() << QStringLiteral("要求：")
          << QStringLiteral("- 输出语言：") + language_requirement
          << QStringLiteral("- 语气：") + tone << QStringLiteral("- 精炼程度：") + conciseness
          << QStringLiteral("- 去除口语词（\"嗯\"、\"啊\"、\"那个\"等）");
    return lines.join('\n');
}

QString LLMRefiner::build_user_prompt(const Step& step, const QString& transcript,
                                      const Json& context_meta, const Json& language,
                                      const std::optional<QString>& existing_content) {
    // Sections are collected in the order context, step rules, extra instruction, task, language
    // and joined with one line break. Sections that begin with a line break of their own therefore
    // get a blank line before them.
    QStringList parts;

    // Context: who and when, and the roster used to correct names and pronouns.
    QStringList context_lines;
    const QString child_name = _context_text(context_meta, "child_name");
    const QString date = _context_text(context_meta, "date");
    const QString class_name = _context_text(context_meta, "class_name");
    if (!child_name.isEmpty()) context_lines << QStringLiteral("- 孩子姓名：") + child_name;
    if (!date.isEmpty()) context_lines << QStringLiteral("- 日期：") + date;
    if (!class_name.isEmpty()) context_lines << QStringLiteral("- 班级：") + class_name;
    const Json roster = _member(context_meta, "children_roster");
    const Json genders = _member(context_meta, "children_gender");
    const Json teachers = _member(context_meta, "teachers_roster");
    // One non-empty value of the three is enough to write the heading and the instructions below,
    // even when no child names can be listed.
    if (json_truthy(roster) || json_truthy(genders) || json_truthy(teachers)) {
        QStringList names;
        // A roster that is not a list yields no names, and the name and gender lines are then left
        // out.
        if (roster.is_array()) {
            for (const Json& entry : roster) {
                // Null and blank entries are skipped so that the joined list has no gaps.
                if (entry.is_null()) continue;
                const QString name = json_as_text(entry).trimmed();
                if (!name.isEmpty()) names << name;
            }
        }
        context_lines << QString() << QStringLiteral("花名册（用于纠正发音错误和纠正代词性别）：");
        if (!names.isEmpty()) {
            context_lines << QStringLiteral("- 孩子列表：") + names.join(QStringLiteral(", "));
            QStringList pairs;
            for (const QString& name : names) {
                // Genders are looked up by the trimmed name, so the keys of children_gender must
                // match it exactly. The temporary string lives until the lookup is done, and
                // _member returns a copy.
                const Json value = _member(genders, to_std(name).c_str());
                QString gender =
                    value.is_null() ? QString() : json_as_text(value).trimmed().toLower();
                // Every listed child gets a pair. A roster of " A " and "B" with genders {"A":
                // "Female"} gives "A=female, B=auto".
                if (gender.isEmpty()) gender = QStringLiteral("auto");
                pairs << name + '=' + gender;
            }
            context_lines << QStringLiteral("- 孩子性别：") + pairs.join(QStringLiteral(", "));
        }
        const QString child_gender = _context_text(context_meta, "child_gender");
        // Written only inside the roster section; a child_gender without any of the three values
        // tested above adds nothing to the prompt.
        if (!child_gender.isEmpty())
            context_lines << QStringLiteral("- 当前孩子性别：") + child_gender;
        // Tells the model how to read the lines above. The words auto, male and female explained
        // in point 2 must stay in step with the values written into the gender pairs.
        context_lines
            << QStringLiteral("- 说明：")
            << QStringLiteral(
                   "  1. "
                   "如果转写文本中提到孩子或教师的名字（即使发音不准确），请根据花名册纠正为正确的"
                   "名字。名字本身不含性别标注。")
            << QStringLiteral(
                   "  2. 孩子性别来自单独字段：auto 表示按名字常识自行判断；male "
                   "表示男孩，应使用他/he/him；female 表示女孩，应使用她/she/her。")
            << QStringLiteral(
                   "  3. "
                   "如果转写文本中同时提到了花名册中的名字和代词（他/她、he/"
                   "she），请按该孩子的性别字段纠正代词。gender=auto 时可结合名字常识判断。")
            << QStringLiteral(
                   "  4. "
                   "注意：提及名字不是必须的，如果转写文本中没有明确提到名字，不要强行添加名字。");
    }
    if (!context_lines.isEmpty()) {
        parts << (QStringLiteral("上下文信息：\n") + context_lines.join('\n')).trimmed();
    }

    // The step's rules.
    const QString& title = step.title;
    const Json& rules = step.module_rules;
    QStringList rule_lines;
    // The title is used as the topic limit, so its wording affects what the model keeps and what
    // it ignores.
    rule_lines << QStringLiteral("模块规则（") + title + QStringLiteral("）：")
               << QStringLiteral("- 主题范围：回答内容必须严格限定在「") + title +
                      QStringLiteral("」主题范围内")
               << QStringLiteral("- 内容相关性：只提取和精炼与「") + title +
                      QStringLiteral("」直接相关的内容，忽略无关信息");
    if (step.output_format == kBulletsFormat) {
        // Throws on a malformed rule, which stops refine() before the request. Without a rule the
        // line asks for 3-5 bullets.
        const auto [low, high] = _pair_rule_for_prompt(rules, "bullet_count", 3, 5);
        rule_lines << QStringLiteral("- 输出格式：要点列表（bullet points）")
                   << QStringLiteral("- 要点数量：") + json_as_text(low) + '-' +
                          json_as_text(high) + QStringLiteral("条")
                   << QStringLiteral("- 每条要点不超过") + json_as_text(_max_words(rules)) +
                          QStringLiteral("个词");
    } else if (step.output_format == kParagraphFormat) {
        const auto [low, high] = _pair_rule_for_prompt(rules, "sentences", 2, 4);
        rule_lines << QStringLiteral("- 输出格式：段落")
                   << QStringLiteral("- 句子数量：") + json_as_text(low) + '-' +
                          json_as_text(high) + QStringLiteral("句");
    } else {
        // Covers name, and also an unknown format, which is written out here without complaint;
        // build_json_schema is what rejects it.
        rule_lines << QStringLiteral("- 输出格式：") + step.output_format;
    }
    // Accepts a list or a single value: ["a", "b"] is written as "a, b", and a lone value becomes
    // a list of one.
    const Json required = _member(rules, "required_elements");
    if (json_truthy(required)) {
        QStringList elements;
        if (required.is_array()) {
            for (const Json& element : required) elements << json_as_text(element);
        } else {
            elements << json_as_text(required);
        }
        rule_lines << QStringLiteral("- 必须包含的元素：") + elements.join(QStringLiteral(", "));
    }
    parts << rule_lines.join('\n').trimmed();

    // The step's own extra instruction.
    if (!step.extra_prompt.trimmed().isEmpty())
        parts << QStringLiteral("\n额外提示词：\n") + step.extra_prompt.trimmed();

    // The task.
    const bool merge_mode = existing_content && !existing_content->trimmed().isEmpty();
    // refine() makes the same test to choose the system prompt. The two must agree, or the model
    // would be told to merge in one message and merely to refine in the other. Blank existing
    // content counts as none.
    if (merge_mode) {
        parts << QStringLiteral("\n已有内容（必须保留）：\n") + existing_content->trimmed()
              << QStringLiteral("\n新转写文本：\n") + transcript
              << QStringLiteral("\n任务：将已有内容和新转写文本合并为统一的精炼文本。")
              << QStringLiteral("\n重要合并规则：")
              << QStringLiteral("1. 必须保留已有内容中的所有有用信息 - 不要丢弃它")
              << QStringLiteral("2. 必须保留新转写文本中的所有有用信息")
              << QStringLiteral("3. 将两个来源的信息逻辑地、连贯地合并")
              << QStringLiteral("4. 仅在两个来源都出现相同信息时去除重复内容")
              << QStringLiteral("5. 保持合并文本的逻辑流畅性和连贯性")
              << QStringLiteral("6. 确保输出格式符合要求（") + step.output_format +
                     QStringLiteral("）")
              << QStringLiteral("7. 只基于已有内容和转写文本，不要添加额外信息")
              << QStringLiteral(
                     "\n记住：已有内容很重要，必须包含在最终输出中，而不是被转写文本替换。");
    } else {
        parts << QStringLiteral("\n转写文本：\n") + transcript
              << QStringLiteral(
                     "\n请精炼转写文本并输出为JSON格式。只基于转写文本，不要添加额外信息。");
    }

    // The output language, unless the model may follow the transcript's.
    if (language.is_string()) {
        // An empty text or "auto" adds no sentence. English and Chinese have fixed wording, and
        // another name is inserted in its original spelling.
        const QString value = QString::fromStdString(language.get<std::string>());
        const QString lower = value.toLower();
        if (lower == QLatin1String("english")) {
            parts << QStringLiteral(
                "\n重要：输出内容必须统一使用英文（English），无论转写文本是什么语言。");
        } else if (lower == QLatin1String("chinese")) {
            parts << QStringLiteral(
                "\n重要：输出内容必须统一使用中文（Chinese），无论转写文本是什么语言。");
        } else if (!value.isEmpty() && lower != QLatin1String("auto")) {
            parts << QStringLiteral("\n重要：输出内容必须统一使用") + value +
                         QStringLiteral("，无论转写文本是什么语言。");
        }
    }
    return parts.join('\n');
}

// ---- the request ------------------------------------------------------------------------

std::optional<QString> LLMRefiner::classify_failure(const QString& failure_text) {
    // Only the first 200 characters are searched, so a number deep inside a long answer body does
    // not decide the class. Lower-casing lets "Request Timeout" match as well.
    const QString head = failure_text.left(200).toLower();
    // The order decides when several marks occur: "Error code: 429 - timeout" is reported as a
    // rate limit. No match gives nullopt, and the caller then keeps the original text.
    if (head.contains(QLatin1String("429")) || head.contains(QLatin1String("rate_limit")))
        return QStringLiteral("API限流，请稍后重试");
    if (head.contains(QLatin1String("401")) || head.contains(QLatin1String("unauthorized")))
        return QStringLiteral("API Key无效，请检查配置");
    if (head.contains(QLatin1String("timeout"))) return QStringLiteral("API请求超时，请检查网络");
    return std::nullopt;
}

std::optional<Json> LLMRefiner::call_openai_responses(const Json& model_input,
                                                      const Json& schema) const {
    // refine() has already tested the client; this covers a direct call, which would otherwise use
    // a null pointer.
    if (!client_) {
        throw RefinerFailure(QStringLiteral("RuntimeError"),
                             QStringLiteral("OpenAI client is not initialised"));
    }
    openai::ChatCompletionResult result;
    try {
        // The literal true requests strict mode, which the schema from build_json_schema is shaped
        // for.
        result = client_->chat_completion_json_schema(
            QString::fromLatin1(REFINER_MODEL), REFINER_TEMPERATURE, model_input,
            QString::fromLatin1(REFINED_OUTPUT_SCHEMA_NAME), schema, true, request_timeout_);
    } catch (const openai::OpenAIError& e) {
        const QString kind = QString::fromLatin1(e.kind_name());
        const QString text = e.message();
        // For a recognised failure the log gets both the readable message and the start of the
        // original text, but the thrown RefinerFailure carries the readable message only.
        // Exceptions of other types pass through to refine().
        if (const auto replaced = classify_failure(text)) {
            qCCritical(lcLlmRefiner).noquote() << *replaced << "-" << kind << ":" << text.left(200);
            throw RefinerFailure(kind, *replaced);
        }
        qCCritical(lcLlmRefiner).noquote()
            << "OpenAI request failed:" << kind << ":" << text.left(200);
        throw RefinerFailure(kind, text);
    }
    // An answer without content, with content that is not JSON, or with JSON that is not an object
    // gives nullopt and no exception. refine() treats all three as an unusable answer.
    if (!result.content) return std::nullopt;
    if (!result.parsed) {
        qCWarning(lcLlmRefiner).noquote() << "LLM返回的content无法解析为JSON";
        return std::nullopt;
    }
    // Valid JSON may still be a list or a number, such as "[1]", which has no named fields to
    // read.
    if (!result.parsed->is_object()) {
        qCWarning(lcLlmRefiner).noquote() << "LLM返回的content不是JSON对象";
        return std::nullopt;
    }
    return result.parsed;
}

NormalizedOutput LLMRefiner::normalize_output(const Json& parsed_json,
                                              const QString& output_format) {
    // A missing or null field reads as an empty text, but a field of another type, such as a
    // number, throws. The text is trimmed at both ends.
    auto text_of = [&](const char* key) -> QString {
        const Json value = _member(parsed_json, key);
        if (value.is_null()) return {};
        if (!value.is_string()) {
            throw RefinerFailure(
                QStringLiteral("TypeError"),
                QStringLiteral("answer field %1 is not a text").arg(QString::fromLatin1(key)));
        }
        return QString::fromStdString(value.get<std::string>()).trimmed();
    };
    NormalizedOutput out;
    // Taken from the request; the answer's own "format" field is not consulted.
    out.format = output_format;
    if (output_format == kNameFormat) {
        out.text = text_of("name");
    } else if (output_format == kParagraphFormat) {
        out.text = text_of("text");
    } else if (output_format == kBulletsFormat) {
        const Json items = _member(parsed_json, "bullets");
        // Null is let through and ends as an empty list, while a text or an object in its place is
        // refused.
        if (!items.is_null() && !items.is_array()) {
            throw RefinerFailure(QStringLiteral("TypeError"),
                                 QStringLiteral("answer field bullets is not a list"));
        }
        QStringList lines;
        if (items.is_array()) {
            for (const Json& item : items) {
                if (!item.is_string()) {
                    throw RefinerFailure(QStringLiteral("TypeError"),
                                         QStringLiteral("a bullet is not a text"));
                }
                const QString bullet = QString::fromStdString(item.get<std::string>()).trimmed();
                // Dropping blank bullets can leave fewer than the schema's minimum. ["a ", " ",
                // "b"] gives the bullets a and b and the text "- a", line break, "- b".
                if (bullet.isEmpty()) continue;
                out.bullets << bullet;
                lines << QStringLiteral("- ") + bullet;
            }
        }
        out.text = lines.join('\n');
    } else {
        throw RefinerFailure(QStringLiteral("ValueError"),
                             QStringLiteral("不支持的输出格式: ") + output_format);
    }
    return out;
}

// ---- refining ---------------------------------------------------------------------------

RefineResult LLMRefiner::refine(const Step& step, const QString& transcript,
                                const Json& context_meta,
                                const std::optional<QString>& existing_content) const {
    // A blank transcript ends here even when existing content is present, so nothing is sent and
    // the caller gets a default result.
    if (!client_ || transcript.trimmed().isEmpty()) return {};
    QElapsedTimer timer;
    timer.start();
    // Building the schema and prompts is inside the try as well, so a faulty rule in a step is
    // logged with its step_id and does not reach the caller as an exception.
    try {
        // Rules that are not an object count as empty, so the schema falls back to its default
        // ranges.
        const Json rules = step.module_rules.is_object() ? step.module_rules : Json::object();
        const Json schema = build_json_schema(step.output_format, rules);
        // Merged here only to find the language for the user prompt; build_system_prompt repeats
        // the merge from the same two inputs.
        const Json style = _style_in_effect(global_style_, step.style_overrides);
        const Json language = style.contains("language") ? style.at("language") : Json("auto");
        const bool merge_mode = existing_content && !existing_content->trimmed().isEmpty();
        const QString system_prompt =
            build_system_prompt(global_style_, step.style_overrides, merge_mode);
        const QString user_prompt =
            build_user_prompt(step, transcript, context_meta, language, existing_content);
        // The system message comes first and sets the general rules; the user message carries the
        // step and the transcript.
        const Json messages = Json::array({
            {{"role", "system"}, {"content", to_std(system_prompt)}},
            {{"role", "user"}, {"content", to_std(user_prompt)}},
        });
        const std::optional<Json> answer = call_openai_responses(messages, schema);
        // An object without members, {}, counts as unusable too, since normalize_output would turn
        // it into an empty text.
        if (!answer || answer->empty()) {
            // An unusable answer is a failure like any other: the log names the step.
            qCWarning(lcLlmRefiner).noquote()
                << QStringLiteral("LLM精炼失败: step_id=%1, 耗时=%2s, 模型未返回可用结果")
                       .arg(step.step_id, _elapsed_seconds(timer));
            return {};
        }
        const NormalizedOutput normalized = normalize_output(*answer, step.output_format);
        qCInfo(lcLlmRefiner).noquote() << QStringLiteral("LLM精炼成功: step_id=%1, 耗时=%2s")
                                              .arg(step.step_id, _elapsed_seconds(timer));
        // Only the flattened text is passed on; the separate bullets list is not part of the
        // result. The flag is true even if the text came out empty.
        return {normalized.text, true};
    } catch (const RefinerFailure& e) {
        // Handled apart from other exceptions because it carries a kind worth logging, such as
        // "RateLimitError". The message is cut to 100 characters.
        qCWarning(lcLlmRefiner).noquote()
            << QStringLiteral("LLM精炼失败: step_id=%1, 耗时=%2s, %3: %4")
                   .arg(step.step_id, _elapsed_seconds(timer), e.kind(), e.message().left(100));
    } catch (const std::exception& e) {
        qCWarning(lcLlmRefiner).noquote()
            << QStringLiteral("LLM精炼失败: step_id=%1, 耗时=%2s, %3: %4")
                   .arg(step.step_id, _elapsed_seconds(timer), QStringLiteral("Exception"),
                        QString::fromUtf8(e.what()).left(100));
    }
    // Reached after either handler, so a logged failure gives the same default result as a missing
    // client.
    return {};
}

// ---- configuration ----------------------------------------------------------------------

Json load_global_style_from_json(const std::optional<QString>& json_path) {
    // An empty path is treated like no path and leads to the default configuration file.
    const QString path = json_path && !json_path->isEmpty()
                             ? *json_path
                             : get_config_path(QStringLiteral("configs/config_content.json"));
    // A missing file is an accepted setup and is not logged, whereas a file that exists but cannot
    // be read gets a warning.
    if (!QFileInfo::exists(path)) return DEFAULT_GLOBAL_STYLE;
    const JsonReadResult read = read_json_file(path);
    if (!read.value) {
        qCWarning(lcLlmRefiner).noquote()
            << "Could not read the global style from" << path << ":" << read.error;
        return DEFAULT_GLOBAL_STYLE;
    }
    const Json& config = *read.value;
    // The order is needed: indexing a const object with a missing key is undefined, so contains()
    // must come first. A null style means the default, without a warning.
    if (!config.is_object() || !config.contains("global_style") || config["global_style"].is_null())
        return DEFAULT_GLOBAL_STYLE;
    const Json& style = config["global_style"];
    if (!style.is_object()) {
        qCWarning(lcLlmRefiner).noquote()
            << "The global_style in" << path << "is not an object; using the default style.";
        return DEFAULT_GLOBAL_STYLE;
    }
    // Returned as configured, without filling in keys from DEFAULT_GLOBAL_STYLE; the prompt
    // builders have their own fallbacks for missing ones. The reference points into read, and
    // returning by value copies it before read is destroyed.
    return style;
}

}  // namespace wh
