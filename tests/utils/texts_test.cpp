/*
 * Checks the table of user-visible texts, which are looked up by group and key. Plain lookups go
 * through get, while fill also replaces {name} placeholders, either in a stored text or in a
 * string passed directly. Exact wording is compared for selected entries, and a sweep over the
 * groups checks key counts, uniqueness and non-empty texts. Changing a text or adding a key can
 * therefore require a matching change here.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "utils/texts.h"

namespace tx = wh::texts;

TEST(Texts, PlaceholdersAreFilledByName) {
    EXPECT_EQ(
        tx::fill(tx::DIALOGS_UPDATE, "available_heading", {{"new", "1.1.0"}, {"current", "1.0.2"}}),
        "A newer version of Wrenhollow is available.\nInstalled: 1.0.2   Latest: 1.1.0");
    EXPECT_EQ(tx::fill(tx::BODY, "update_check_failed", {{"err", "timed out"}}),
              "Unable to check for updates.\n\ntimed out");
    EXPECT_EQ(tx::fill(tx::DIALOGS_EDITOR, "confirm_switch_class_body",
                       {{"old_name", "Oak"}, {"new_name", "Pine"}}),
              "Switching from 'Oak' to 'Pine' will clear the current child reports in this "
              "editor.\n\nDo you want to continue?");
}

// Inserted values are not scanned again. In "{a} and {b}" with a = "{b}" and b = "B", the result
// is "{b} and B"; replacing one name after another could give "B and B".
TEST(Texts, FillIsOnePassAndLeavesUnknownPlaceholders) {
    struct Case {
        const char* text;
        tx::Values values;
        const char* expected;
    };
    // The other rows cover a lone brace, a name without a value, a repeated name, and braces that
    // hold spaces or nothing. Whatever does not match a given name exactly stays in the text.
    const Case cases[] = {
        {"no placeholders {", {{"x", "1"}}, "no placeholders {"},
        {"{a} and {b}", {{"a", "{b}"}, {"b", "B"}}, "{b} and B"},
        {"{missing} stays", {{"a", "1"}}, "{missing} stays"},
        {"{a}{a}", {{"a", "中"}}, "中中"},
        {"{ a } {}", {{"a", "1"}}, "{ a } {}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tx::fill(QString::fromUtf8(c.text), c.values), QString::fromUtf8(c.expected))
            << c.text;
}

TEST(Texts, MenuTitlesAndTextsWithSpecialCharacters) {
    EXPECT_EQ(tx::get(tx::LABELS, "menu_help"), "About");
    EXPECT_EQ(tx::get(tx::LABELS, "menu_about"), "Help");
    EXPECT_EQ(tx::get(tx::LABELS, "menu_about_full"), "Help");
    EXPECT_EQ(tx::get(tx::LABELS, "menu_check_updates"), QString::fromUtf8("Check for Updates…"));
    EXPECT_EQ(tx::get(tx::LABELS, "wizard_prev_step"), QString::fromUtf8("[←] Previous Step"));
    // The trailing space is part of this prefix and the next, so trimming either text fails here.
    EXPECT_EQ(tx::get(tx::LABELS, "send_files_subject_prefix"), "[Wrenhollow] ");
    EXPECT_EQ(tx::get(tx::LABELS, "send_files_body_prefix"), "Please find attached: ");
    EXPECT_EQ(tx::get(tx::BODY, "update_not_configured"),
              "Automatic updates are not configured.\n\nSet \"manifest_url\" in "
              "configs/config_update.json to the HTTPS URL of latest.json,\nor set the environment "
              "variable WRENHOLLOW_UPDATE_MANIFEST_URL.");
    EXPECT_EQ(tx::get(tx::DIALOGS_PREFERENCE, "title"), "Preference");
    EXPECT_EQ(tx::get(tx::TITLE, "error"), "Error");
    // The key is a QString here instead of a char literal, so both ways of calling get are
    // covered.
    EXPECT_EQ(tx::get(tx::TITLE, QStringLiteral("info")), "Info");
    EXPECT_TRUE(tx::get(tx::DIALOGS_AUTH, "email_placeholder").endsWith(".example"));
}

TEST(Texts, EveryGroupHasItsKeysOnce) {
    // Exact number of keys per group. Adding or removing a text means updating its number here.
    const std::pair<tx::Group, int> sizes[] = {
        {tx::LABELS, 80},
        {tx::PLACEHOLDERS, 5},
        {tx::WIZARD_MESSAGES, 23},
        {tx::DIALOGS_EDITOR, 6},
        {tx::DIALOGS_ABOUT, 2},
        {tx::DIALOGS_UPDATE, 13},
        {tx::DIALOGS_MAIN, 29},
        {tx::DIALOGS_AUTH, 27},
        {tx::DIALOGS_SEND_FILES, 4},
        {tx::DIALOGS_PREFERENCE, 10},
        {tx::TITLE, 5},
        {tx::BODY, 33},
    };
    for (const auto& [group, size] : sizes) {
        const QStringList keys = tx::keys(group);
        EXPECT_EQ(keys.size(), size) << tx::group_name(group);
        // A set drops repeats, so equal sizes prove that no key occurs twice.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size())
            << tx::group_name(group) << " has a duplicated key";
        for (const QString& key : keys) {
            // The temporary byte array from toUtf8 lives until the end of the full expression, so
            // the pointer stays valid during the call. Do not store it in a variable for later
            // use.
            EXPECT_TRUE(tx::has(group, key.toUtf8().constData()));
            // Since a missing key yields the key itself, a non-empty result alone would not prove
            // that the entry exists; the has check above does.
            EXPECT_FALSE(tx::get(group, key.toUtf8().constData()).isEmpty());
        }
    }
}

TEST(Texts, UserGuideLines) {
    EXPECT_EQ(tx::get(tx::DIALOGS_ABOUT, "title"), "About");
    const QString guide = tx::get(tx::DIALOGS_ABOUT, "content");
    ASSERT_TRUE(guide.endsWith('\n'));
    // The final newline is cut off first. Otherwise split would add an empty last element and give
    // 34 lines instead of 33.
    const QStringList lines = guide.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 33);
    EXPECT_EQ(lines[0], "Wrenhollow - User Guide");
    EXPECT_EQ(lines[1], QString(42, '='));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(
        lines[4],
        QString::fromUtf8(
            "本软件帮助幼儿园教师通过语音输入和AI驱动的文本精炼功能，快速撰写每日成长报告。"));
    EXPECT_EQ(lines[6], "Usage:");
    EXPECT_EQ(lines[16], QString::fromUtf8("使用流程："));
    EXPECT_EQ(lines[26], QString::fromUtf8("Shortcuts（快捷键）:"));
    EXPECT_EQ(lines[32],
              QString::fromUtf8("- ↑/↓: Navigate to previous/next child（上一个/下一个孩子）"));
    // A null QString compares equal to an empty one, so this counts the blank lines, including the
    // one at index 2.
    EXPECT_EQ(lines.count(QString()), 4);
}

// A failed lookup is visible rather than fatal: the caller gets the key back as the text. Only has
// can tell a missing entry from a real one.
TEST(Texts, MissingKeyGivesTheKey) {
    EXPECT_FALSE(tx::has(tx::LABELS, "no_such_key"));
    EXPECT_EQ(tx::get(tx::LABELS, "no_such_key"), "no_such_key");
    // The same key in another group is a different text.
    EXPECT_EQ(tx::get(tx::LABELS, "wizard_recognizing"), "Recognizing...");
    EXPECT_EQ(tx::get(tx::PLACEHOLDERS, "wizard_recognizing"),
              "Recognizing speech, please wait...");
}
