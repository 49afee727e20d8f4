// The pure checks of the version flows: operator access, configuration conflicts and the
// empty fields of a saved snapshot. No window is needed.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>
#include <vector>

#include "gui/main_window/version_checks.h"
#include "support/temp_data_dir.h"
#include "utils/texts.h"

using namespace wh;

namespace {

// Pins down the results of the version helpers with hand-built inputs. The first two tests walk
// tables, building a fresh VersionRecord for each row so that nothing carries over from one case
// to the next. The last two set up a temporary data directory first, then compare a file's digest
// or a changed ReportModel with the expected outcome. An empty string from version_operator_access
// means no objection; otherwise the result must match one of these two messages exactly, so a
// change of wording has to be made here too.
const QString kMissing =
    "This history version has no operator UID, so it can only be opened in read-only mode.";
const QString kMismatch =
    "The operator UID in this history version does not match the current signed-in account, "
    "and it has been switched to read-only.";

TEST(VersionChecksTest, OperatorAccess) {
    struct Case {
        const char* name;
        QString file_uid;
        Json snapshot_uid;
        QString signed_in;
        QString expected;
    };
    // Both uids are compared without surrounding spaces, so " u1 " matches "u1 ". The snapshot's
    // uid counts only when the file's is blank: file "u2" with snapshot "u1" is a mismatch for
    // "u1". In the last row both sides are blank, yet the answer is kMissing, so two blanks never
    // count as a match.
    const std::vector<Case> cases = {
        {"own version", "u1", nullptr, "u1", ""},
        {"own version, spaces around", " u1 ", nullptr, "u1 ", ""},
        {"uid only in the snapshot", "", "u1", "u1", ""},
        {"file uid wins over the snapshot", "u2", "u1", "u1", kMismatch},
        {"another teacher", "u2", nullptr, "u1", kMismatch},
        {"nobody signed in", "u2", nullptr, "", kMismatch},
        {"no operator", "", nullptr, "u1", kMissing},
        {"blank operator, nobody signed in", "  ", "", "", kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRecord version;
        version.operator_uid = c.file_uid;
        // A null row leaves the key out of the snapshot altogether, while the last row stores an
        // empty string under it.
        if (!c.snapshot_uid.is_null()) version.snapshot["operator_uid"] = c.snapshot_uid;
        EXPECT_EQ(version_operator_access(version, c.signed_in), c.expected);
    }
}

TEST(VersionChecksTest, ConfigurationConflict) {
    // A letter is needed here: toUpper() would leave a string of digits unchanged, and the upper
    // case row would then test nothing.
    const QString current = QString(32, 'b');
    struct Case {
        const char* name;
        Json hashes;
        std::optional<QString> current;
        bool conflict;
    };
    // A conflict needs two known hashes that differ by more than case. A missing, null or empty
    // entry, a value that is not a map, or an unreadable current file gives false.
    const std::vector<Case> cases = {
        {"equal", {{"config_content.json", current.toStdString()}}, current, false},
        {"equal in upper case",
         {{"config_content.json", current.toUpper().toStdString()}},
         current,
         false},
        {"different", {{"config_content.json", std::string(32, 'a')}}, current, true},
        {"no hashes", Json::object(), current, false},
        {"hashes not a map", "x", current, false},
        {"only other files", {{"config_word.json", "x"}}, current, false},
        {"null entry", {{"config_content.json", nullptr}}, current, false},
        {"empty entry", {{"config_content.json", ""}}, current, false},
        {"current unreadable",
         {{"config_content.json", std::string(32, 'a')}},
         std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRecord version;
        version.config_hashes = c.hashes;
        EXPECT_EQ(version_config_conflicts(version, c.current), c.conflict);
    }
}

TEST(VersionChecksTest, CurrentHashIsTheMd5OfTheContentConfiguration) {
    test::TempDataDir data;
    // The digest covers the file's bytes as written, including the space after the colon; hashing
    // re-serialised compact JSON would give another value.
    const QByteArray bytes = R"({"steps": []})";
    ASSERT_TRUE(test::write_text_file(data.file("configs/config_content.json"), bytes));
    const std::optional<QString> hash = current_content_config_hash();
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, QString::fromLatin1(
                         QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

TEST(VersionChecksTest, EveryStepFieldExistsAfterInitialisation) {
    test::TempDataDir data;
    ReportModel model;
    model.add_child("Ann");
    model.add_child("Ben");
    model.common.erase("lunch_snack");
    model.common["class_name"] = "Sunflowers";
    model.children[0].erase("other_notes");
    model.children[1]["other_notes"] = "Kept";
    model.children[1].erase("child_name");
    // A step path with {current_child_index} stands for every child, not one selected child: the
    // single "extra" step must fill extra_field in both. The last path has no closing bracket and
    // must be tolerated.
    const StepManager steps(std::vector<Step>{
        Step("lunch", "Lunch", "", "common.lunch_snack"),
        Step("class", "Class", "", "common.class_name"),
        Step("fresh", "Fresh", "", "common.brand_new"),
        Step("name", "Name", "", "children[{current_child_index}].child_name"),
        Step("notes", "Notes", "", "children[{current_child_index}].other_notes"),
        Step("extra", "Extra", "", "children[{current_child_index}].extra_field"),
        Step("odd", "Odd", "", "children[broken"),
    });
    // Copied after the setup, so that only marks made by the call itself can show up as a
    // difference.
    const Json dirty_before = model.field_dirty;
    const Json source_before = model.field_source;

    ensure_all_fields_initialized(model, steps);

    EXPECT_EQ(model.common["lunch_snack"], "");
    EXPECT_EQ(model.common["class_name"], "Sunflowers") << "existing values stay";
    EXPECT_EQ(model.common["brand_new"], "");
    for (const Json& child : model.children) {
        EXPECT_TRUE(child.contains("other_notes"));
        EXPECT_EQ(child["extra_field"], "");
    }
    EXPECT_EQ(model.children[0]["other_notes"], "");
    EXPECT_EQ(model.children[1]["other_notes"], "Kept");
    EXPECT_FALSE(model.children[1].contains("child_name")) << "names are never invented";
    EXPECT_EQ(model.field_dirty, dirty_before) << "no dirty marks";
    EXPECT_EQ(model.field_source, source_before) << "no sources";
}

}  // namespace
