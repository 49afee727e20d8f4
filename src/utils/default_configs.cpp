/*
 * Builds the four default configuration trees in code and hands out one shared read-only copy of
 * each. Small helpers make the repeated pieces (a step, a rule set, a text style), and the build
 * functions nest these into complete objects, moving finished parts in instead of copying them.
 * Each accessor runs its build function on the first call and returns the same object afterwards.
 * The build functions read no files and share no state, so the accessors may be called in any
 * order.
 */
#include "utils/default_configs.h"

namespace wh {
namespace {

// Makes a step answered with free text. The text arguments must not be null, because a string is
// built from each. The rules come from sentences() or bullets() and are stored under module_rules
// unchanged.
Json content_step(const char* step_id, const char* title, const char* prompt_text,
                  const char* category, const char* output_format, const char* extra_prompt,
                  Json module_rules) {
    Json step = Json::object();
    step["step_id"] = step_id;
    step["title"] = title;
    step["prompt_text"] = prompt_text;
    step["category"] = category;
    step["output_format"] = output_format;
    step["input_type"] = "text";
    step["extra_prompt"] = extra_prompt;
    step["module_rules"] = std::move(module_rules);
    // An empty object, not null, so code that looks up a key in it finds an object in each step.
    step["style_overrides"] = Json::object();
    return step;
}

// Makes a step answered by picking from a fixed list. Category and output format are the same for
// each such step, and there is an options key but no extra_prompt, so code walking the steps must
// not expect the same keys in both kinds.
Json select_step(const char* step_id, const char* title, const char* prompt_text,
                 std::initializer_list<const char*> options) {
    Json step = Json::object();
    step["step_id"] = step_id;
    step["title"] = title;
    step["prompt_text"] = prompt_text;
    step["category"] = "individual";
    step["output_format"] = "name";
    step["input_type"] = "select";
    // Made an array before the loop, so an empty list still gives [] and not null. The options
    // keep the order in which they are passed.
    step["options"] = Json::array();
    for (const char* option : options) step["options"].push_back(option);
    step["module_rules"] = Json::object();
    step["style_overrides"] = Json::object();
    return step;
}

// The pair is stored as [minimum, maximum] without checking its order: sentences(2, 4) gives
// {"sentences": [2, 4]}.
Json sentences(int minimum, int maximum) {
    Json rules = Json::object();
    rules["sentences"] = Json::array({minimum, maximum});
    return rules;
}

// bullets(1, 5, 20) gives {"bullet_count": [1, 5], "max_words_per_bullet": 20}. A minimum of 0
// lets a section stay without bullets.
Json bullets(int minimum, int maximum, int max_words) {
    Json rules = Json::object();
    rules["bullet_count"] = Json::array({minimum, maximum});
    rules["max_words_per_bullet"] = max_words;
    return rules;
}

// Nine steps in array order: three of category "common" first, then six "individual" ones, of
// which the first three are selections. A new step goes where it should stand in the array.
Json build_content() {
    Json style = Json::object();
    // The adjacent literals join into one string, so each piece but the last needs its closing
    // space; without it two words would run together.
    style["tone"] =
        "Write like a warm Montessori preschool teacher communicating with parents. Keep it "
        "conversational, natural, and upbeat. Use short sentences and simple connectors. Stay "
        "faithful to what the teacher mentions; do not add new facts. Avoid formal, report-like "
        "wrap-ups. When appropriate, close with a warm, encouraging line that sounds caring and "
        "reassuring. Montessori terms: Pay special attention to Montessori-specific vocabulary and "
        "proper nouns. If the transcript contains a likely misspelling/ASR error of a known "
        "Montessori term, gently correct it to the standard Montessori spelling (do not change "
        "meaning). If you are not confident, keep the original wording rather than guessing. Keep "
        "key Montessori terms in Title Case when appropriate (e.g., Practical Life, Sensorial, "
        "Language, Mathematics, Cultural, Peace Corner, Work Cycle, Circle Time, Grace and "
        "Courtesy).";
    style["conciseness"] = "Moderate";
    style["no_hallucination"] = true;
    style["language"] = "English";

    Json steps = Json::array();
    steps.push_back(content_step(
        "classroom_highlights", "Classroom Highlights",
        "Please describe the class's overall highlights and comments today", "common", "paragraph",
        "Summarize class room highlights mentioned by the teacher. Keep a warm teacher voice. "
        "Avoid generic report-style endings like 'Overall, it was great' or 'their spirit was "
        "excellent.' If it fits the teacher's message, end with a simple encouraging outlook for "
        "the class.",
        sentences(2, 4)));
    steps.push_back(content_step(
        "today_activities", "Today's Activities", "Please summarize the class's activities today",
        "common", "bullets", "Keep bullets simple and friendly. Do not add an extra summary line.",
        bullets(1, 5, 20)));
    // The range 0 to 2 matches the prompt: one bullet each for lunch and snack, and none when
    // neither is mentioned. Change the two together.
    steps.push_back(content_step(
        "lunch_snack", "Lunch & Snack", "Please list what the class had for lunch and snack today",
        "common", "bullets",
        "Use no more than two bullets in this order: (1) Lunch: ... (2) Snack: ... Skip the bullet "
        "if either is not mentioned. Do not invent foods.",
        bullets(0, 2, 20)));
    // "none" is an ordinary option string here, not a JSON null.
    steps.push_back(select_step("care_lunch_amount", "Lunch",
                                "Please describe how much the child ate at lunch today",
                                {"none", "a little", "about half", "most", "all", "extra"}));
    // Quarter-hour steps from "15 min" to "4 hr" after "none", 17 options in all.
    steps.push_back(select_step(
        "care_nap_duration", "Nap Time", "Please describe the child's nap duration today",
        {"none", "15 min", "30 min", "45 min", "1 hr", "1 hr 15 min", "1 hr 30 min", "1 hr 45 min",
         "2 hr", "2 hr 15 min", "2 hr 30 min", "2 hr 45 min", "3 hr", "3 hr 15 min", "3 hr 30 min",
         "3 hr 45 min", "4 hr"}));
    // The last option is open-ended, so the choices are labels and cannot all be read as numbers.
    steps.push_back(select_step(
        "care_poo_count", "Poo", "Please describe the child's bowel movement status today",
        {"none", "1 time", "2 times", "3 times", "4 times", "5 times", "more than 5 times"}));
    steps.push_back(content_step(
        "learning_highlights", "Learning & Highlights",
        "Please describe the child's learning participation, focus, and today's highlights",
        "individual", "paragraph",
        "Summarize the daily learning performance and highlights of the child. Keep it warm and "
        "encouraging. Avoid generic report-style endings like 'Overall, her spirit was excellent.' "
        "If appropriate, end with a caring encouragement or a positive outlook (without adding new "
        "details).",
        sentences(2, 4)));
    steps.push_back(content_step(
        "social_emotional_wellness", "Social-Emotional & Wellness",
        "Please describe the child's social interaction, emotional state, and physical condition "
        "today",
        "individual", "paragraph",
        "Summarize the daily social interaction and emotions. Mention physical wellness only if "
        "the teacher explicitly mentioned it. Keep it supportive and parent-friendly. If "
        "appropriate, end with a warm, reassuring encouragement (without inventing health "
        "details).",
        sentences(2, 4)));
    // The prompt excludes the three facts that the selection steps above already collect, so they
    // are not reported twice. Another selection step of that kind would need naming here too.
    steps.push_back(content_step(
        "other_notes", "Other Notes", "Please describe any additional care notes for parents today",
        "individual", "bullets",
        "Capture only notes that are NOT lunch amount, nap duration, or poo count. Keep neutral, "
        "factual, and parent-friendly. Only include what the teacher explicitly mentioned. Do not "
        "invent details.",
        bullets(0, 4, 40)));

    Json content = Json::object();
    content["global_style"] = std::move(style);
    content["steps"] = std::move(steps);
    return content;
}

// One style map of the Word export; `east_asia` and `alignment` are left out when null.
Json word_style(int size, bool bold, const char* east_asia, const char* color,
                const char* alignment, int space_before, int space_after) {
    Json style = Json::object();
    style["font_name"] = "Times New Roman";
    style["font_size_pt"] = size;
    style["bold"] = bold;
    // A null pointer must not reach the assignment, which would build a string from it. Skipping
    // it leaves the key out altogether.
    if (east_asia) style["east_asia"] = east_asia;
    style["color"] = color;
    if (alignment) style["alignment"] = alignment;
    style["space_before_pt"] = space_before;
    style["space_after_pt"] = space_after;
    style["line_spacing"] = 1.5;
    return style;
}

// Text styles come first, then file naming, folders and labels. The {date}, {class_name} and
// {index} marks are stored as plain text; nothing here fills them in.
Json build_word() {
    const char* tnr = "Times New Roman";
    Json word = Json::object();
    Json font_default = Json::object();
    font_default["name"] = tnr;
    font_default["size_pt"] = 14;
    font_default["east_asia"] = tnr;
    font_default["color"] = "000000";
    word["font"] = Json::object();
    word["font"]["default"] = std::move(font_default);
    // Reads as 18 pt, bold, blue, centred, with 50 pt before and 20 pt after.
    word["title_style"] = word_style(18, true, tnr, "4F81BD", "center", 50, 20);
    word["child_name_style"] = word_style(18, true, tnr, "4F81BD", "left", 50, 20);
    word["content_heading_style"] = word_style(16, true, tnr, "4F81BD", "left", 20, 0);
    word["content_body_style"] = word_style(14, false, tnr, "000000", "left", 0, 0);
    // Both nulls drop their keys, so this style and the next have neither east_asia nor alignment.
    word["class_style"] = word_style(14, true, nullptr, "4F81BD", nullptr, 0, 0);
    word["teacher_style"] = word_style(14, true, nullptr, "4F81BD", nullptr, 0, 0);
    word["line_spacing"] = Json::object();
    // Separate from the line_spacing of 1.5 that word_style puts in each style; changing one
    // leaves the other as it is.
    word["line_spacing"]["multiple"] = 1.5;
    word["spacing"] = Json::object();
    word["spacing"]["teacher_content_gap_pt"] = 0;

    Json naming = Json::object();
    naming["format"] = "DailyReport-{date}.docx";
    naming["fallback_class_only"] = "{class_name}.docx";
    naming["fallback_date_only"] = "DailyReport-{date}.docx";
    naming["fallback_default"] = "DailyReport.docx";
    // Less-than, greater-than, colon, double quote, slash, backslash (escaped for the
    // regular expression), vertical bar, question mark and asterisk.
    naming["illegal_chars_pattern"] = R"([<>:"/\\|?*])";
    // The replacement is not itself matched by the pattern above, so a replaced name holds no
    // illegal character.
    naming["replacement_char"] = "-";
    word["file_naming"] = std::move(naming);

    Json paths = Json::object();
    // Both paths are relative, so whoever reads them has to supply the base folder.
    paths["save_directory"] = "reports";
    paths["template_path"] = "configs/template/Template.docx";
    word["paths"] = std::move(paths);

    Json labels = Json::object();
    labels["class_prefix"] = "Class: ";
    labels["teacher_prefix"] = "Teacher: ";
    labels["title_format"] = "Daily Report ({date})";
    labels["default_class"] = "Class";
    labels["default_teacher"] = "Not specified";
    labels["default_child"] = "孩子{index}";
    word["labels"] = std::move(labels);
    return word;
}

// Host, mailbox and password start as empty strings, so the keys exist and only values need
// filling in.
Json build_sender() {
    Json sender = Json::object();
    sender["smtp"] = Json::object();
    sender["smtp"]["server"] = "";
    // 587 is the standard mail submission port, where TLS is usually started after connecting;
    // port and use_tls belong together.
    sender["smtp"]["port"] = 587;
    sender["smtp"]["use_tls"] = true;
    sender["sender"] = Json::object();
    sender["sender"]["email"] = "";
    sender["sender"]["password_encrypted"] = "";
    sender["recipient_emails"] = Json::array();
    // JSON has no comments, so these notes for a person editing the file are ordinary values. This
    // source must stay UTF-8, the encoding Json expects in its strings.
    Json description = Json::object();
    description["smtp"] = "SMTP服务器配置";
    description["sender"] = "发送方邮箱配置";
    description["recipient_emails"] = "常用收件人邮箱列表";
    description["note"] = "password字段应使用Gmail应用专用密码（App Password），不是普通密码";
    sender["description"] = std::move(description);
    return sender;
}

Json build_settings() {
    Json settings = Json::object();
    settings["recording_mode"] = "append";
    return settings;
}

}  // namespace

// The local static is built once even when several threads call at the same time, and the
// reference stays valid until static objects are destroyed at exit.
const Json& DEFAULT_CONFIG_CONTENT() {
    // Keep the "=" form: with braces, Json may take the object as the single element of a new
    // array.
    static const Json value = build_content();
    return value;
}

const Json& DEFAULT_CONFIG_WORD() {
    static const Json value = build_word();
    return value;
}

const Json& DEFAULT_CONFIG_SENDER() {
    static const Json value = build_sender();
    return value;
}

const Json& DEFAULT_CONFIG_SETTINGS() {
    static const Json value = build_settings();
    return value;
}

}  // namespace wh
