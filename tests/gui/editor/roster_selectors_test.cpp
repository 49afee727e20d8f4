// The editor's class, teacher and child selectors over access-scoped lists: the switch-class
// question, refills that keep values the list lacks and never store anything (also when the
// read-only history state ends or a list cannot be read), the class that gives way after a
// change of teacher, the teacher names and the children of the chosen class.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "gui/editor/roster_selectors.h"
#include "gui/panel_test_fixture.h"
#include "gui/report_editor_panel.h"
#include "models/report_model.h"

using namespace wh;

namespace {

// The school and class ids identify the class, and the name is what the selector shows.
Json class_option(const char* school, const char* klass, const char* name) {
    return {{"school_id", school}, {"class_id", klass}, {"name", name}};
}

// The gender is passed on as the roster spells it, so tests can hand over "MALE" or an empty value
// and check what the report stores.
Json child_option(const char* id, const char* name, const char* gender) {
    return {{"child_id", id}, {"name", name}, {"gender", gender}};
}

// The panel gets its lists through callbacks that read these members at call time, so a test can
// change classes, rosters or teacher_names and see the effect at the next refill. The report
// values are stored in the model before make(), because building the panel already fills the
// selectors.
class RosterSelectorsTest : public test::PanelTest {
  protected:
    Json classes =
        Json::array({class_option("s1", "c1", "Acorns"), class_option("s1", "c2", "Birches")});
    // Keyed by class id. The first child matters most: a confirmed switch to c2 adds Zed to the
    // report.
    std::map<QString, Json> rosters{
        {"c1", Json::array({child_option("k1", "Ann", "female")})},
        {"c2", Json::array({child_option("k7", "Zed", "MALE"), child_option("k8", "Yan", "")})}};
    // Deliberately untidy: surrounding blanks, an empty entry and a duplicate, which should leave
    // Ms Lee and Mr Park.
    QStringList teacher_names{"Ms Lee", " Mr Park ", "", "Ms Lee"};
    std::unique_ptr<ReportEditorPanel> panel;
    // The ids handed to the panel's save callback, in order of the calls.
    QStringList saves;

    // Builds the panel over the model as it stands, replacing an earlier panel. The steps are
    // loaded first because the constructor takes a pointer to them.
    void make() {
        load_steps();
        panel = std::make_unique<ReportEditorPanel>(
            &model, steps.get(), [this] { return current; },
            [this](const QString& name, const QString& id, const QString& gender) {
                return model.add_child(name, id, gender);
            },
            [](int) {}, [this](const QString& id) { saves << id; }, [] { return nullptr; },
            [this] {
                // The class is read from the model on each call, so after a switch the same
                // callback delivers the new class's children. The count() test gives a class
                // without a roster an empty list and keeps operator[] from inserting one.
                const QString klass = editor::common_text(model, "class_id");
                return rosters.count(klass) ? rosters[klass] : Json::array();
            },
            [this] { return classes; },
            [this](const QString&, const QString&) { return teacher_names; });
        // Plays the part of the window: it applies the announced selection to the panel and keeps
        // current in step, which the panel reads back through its callback. An index below zero
        // means that no child is selected.
        QObject::connect(panel.get(), &ReportEditorPanel::child_selection_changed,
                         [this](int index) {
                             panel->set_current_child_index(index, index < 0);
                             current = index;
                         });
    }
    // Writes the three fields that together name a class, with "user" as their source. This goes
    // to the model directly and bypasses the selector, so no question is asked.
    void store_class(const char* school, const char* klass, const char* name) {
        model.set_field("common.school_id", school, "user", true);
        model.set_field("common.class_id", klass, "user", true);
        model.set_field("common.class_name", name, "user", true);
    }
    // The visible entries in order, duplicates included, so a comparison also catches an entry
    // that was added twice.
    QStringList items(const QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    QString common(const char* key) { return editor::common_text(model, key); }
};

// The stored class is in the list, so building the panel neither asks nor drops the child. The
// stored "Mr Park" is matched with the list's " Mr Park " after trimming, and so gets no second
// entry.
TEST_F(RosterSelectorsTest, PermittedClassIsKeptAndTeacherNamesAreCleaned) {
    store_class("s1", "c2", "Birches");
    model.set_field("common.teacher_name", "Mr Park", "user", true);
    model.add_child("Zed", "k7", "male");
    make();
    EXPECT_EQ(items(panel->class_input), (QStringList{"Acorns", "Birches"}));
    EXPECT_EQ(panel->class_input->currentText(), "Birches");
    EXPECT_EQ(model.get_child_count(), 1) << "a permitted class keeps its children";
    EXPECT_EQ(items(panel->teacher_input), (QStringList{"Ms Lee", "Mr Park"}));
    EXPECT_EQ(panel->teacher_input->currentText(), "Mr Park");
    // The selector offers the whole roster of c2, although the report holds just Zed.
    EXPECT_EQ(items(panel->child_name_combo), (QStringList{"Zed", "Yan"}));
    EXPECT_TRUE(message_box::take_shown().empty());
}

TEST_F(RosterSelectorsTest, RefillKeepsAClassTheListLacksAndStoresNothing) {
    store_class("s9", "c9", "Elsewhere");
    model.add_child("Old", "k0", "auto");
    // Taken before the panel exists, so the comparison covers the first fill as well as the
    // explicit refills.
    const Json before = model.to_dict();
    make();
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    panel->refresh_role_based_options();
    panel->refresh_children_list();
    // The unlisted class is appended once, even after several refills.
    EXPECT_EQ(items(panel->class_input), (QStringList{"Acorns", "Birches", "Elsewhere"}));
    EXPECT_EQ(panel->class_input->currentText(), "Elsewhere");
    EXPECT_TRUE(panel->class_input->isEnabled()) << "the teacher may choose a listed class";
    EXPECT_EQ(model.to_dict(), before) << "a refill writes nothing";
    EXPECT_EQ(edits.count(), 0);
    EXPECT_TRUE(message_box::take_shown().empty()) << "a refill never asks";

    // After a change of teacher the class gives way to the first one the account may use:
    // the old child goes without a question, the first child of the new roster can be chosen,
    // and none of it is marked as the teacher's edit.
    EXPECT_TRUE(panel->keep_class_within_scope());
    // The three fields move together; a new class_id beside the old school or name would describe
    // a class that does not exist.
    EXPECT_EQ(common("school_id"), "s1");
    EXPECT_EQ(common("class_id"), "c1");
    EXPECT_EQ(common("class_name"), "Acorns");
    EXPECT_EQ(items(panel->class_input), (QStringList{"Acorns", "Birches"}));
    EXPECT_EQ(model.get_child_count(), 0);
    EXPECT_EQ(items(panel->child_name_combo), (QStringList{"Ann"}));
    // store_class wrote these fields with the source "user". The replacement must remove that
    // mark, or an automatic change would look like the teacher's own choice.
    for (const char* path : {"common.school_id", "common.class_id", "common.class_name"}) {
        EXPECT_FALSE(model.field_source.contains(path)) << path;
        EXPECT_FALSE(model.is_dirty(path)) << path;
    }
    EXPECT_EQ(edits.count(), 0);
    EXPECT_TRUE(message_box::take_shown().empty());
    // A second call finds c1 in the list and reports that nothing changed, so repeating it does no
    // harm.
    EXPECT_FALSE(panel->keep_class_within_scope()) << "a permitted class stays";
}

TEST_F(RosterSelectorsTest, SwitchingClassAsksAndNoKeepsEverything) {
    store_class("s1", "c1", "Acorns");
    model.add_child("Ann", "k1", "female");
    make();
    // Discards boxes recorded so far, so the count below covers the switch alone.
    message_box::take_shown();
    // Queued beforehand because the question is asked inside setCurrentIndex.
    message_box::queue_answer(QMessageBox::No);
    panel->class_input->setCurrentIndex(1);
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Switch Class?");
    EXPECT_EQ(shown[0].text,
              "Switching from 'Acorns' to 'Birches' will clear the current child reports in this "
              "editor.\n\nDo you want to continue?");
    // The selector had already moved to Birches when the question came, so a No has to put it back
    // as well as leave the model alone.
    EXPECT_EQ(panel->class_input->currentText(), "Acorns");
    EXPECT_EQ(common("class_id"), "c1");
    EXPECT_EQ(model.get_child_count(), 1);
}

TEST_F(RosterSelectorsTest, SwitchingClassYesEmptiesChildrenAndAddsTheFirstOfTheNewRoster) {
    store_class("s1", "c1", "Acorns");
    model.add_child("Ann", "k1", "female");
    // A pending entry of the old class, which must go together with the old children; otherwise it
    // would remain in a report that now belongs to c2.
    model.mark_child_pending_disabled("k5", "Gone", "s1", "c1");
    make();
    // Ann counts as the child on screen, so the switch has a selection to give up.
    current = 0;
    message_box::take_shown();
    QSignalSpy selections(panel.get(), &ReportEditorPanel::child_selection_changed);
    message_box::queue_answer(QMessageBox::Yes);
    panel->class_input->setCurrentIndex(1);
    EXPECT_EQ(message_box::take_shown().size(), 1u);
    EXPECT_EQ(common("class_id"), "c2");
    EXPECT_EQ(common("class_name"), "Birches");
    EXPECT_TRUE(model.pending_disabled_children.empty());
    ASSERT_EQ(model.get_child_count(), 1);
    EXPECT_EQ(model.get_child_name(0), "Zed");
    EXPECT_EQ(json_text(model.children[0], "child_id"), "k7");
    EXPECT_EQ(json_text(model.children[0], "gender"), "male") << "gender normalized";
    // The selection is first cleared with -1 and then set to the new child. Without that first
    // step the old index would outlive the child it stood for.
    ASSERT_GE(selections.count(), 2);
    EXPECT_EQ(selections.at(0).at(0).toInt(), -1);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(items(panel->child_name_combo), (QStringList{"Zed", "Yan"}));
}

// With no child in the report there is nothing to lose, so the class changes without a question;
// the rest of the switch runs as after a Yes.
TEST_F(RosterSelectorsTest, SwitchingClassWithoutChildrenAsksNothing) {
    store_class("s1", "c1", "Acorns");
    make();
    message_box::take_shown();
    panel->class_input->setCurrentIndex(1);
    EXPECT_TRUE(message_box::take_shown().empty());
    EXPECT_EQ(common("class_id"), "c2");
    ASSERT_EQ(model.get_child_count(), 1) << "the first child of the new roster is added";
    EXPECT_EQ(model.get_child_name(0), "Zed");
}

TEST_F(RosterSelectorsTest, ReadOnlyHistoryShowsForbiddenValuesAndStoresNothing) {
    store_class("s9", "c9", "Elsewhere");
    model.set_field("common.teacher_name", "Former Teacher", "user", true);
    model.add_child("Old", "k0", "auto");
    make();
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    // Set before loading, so that load_from_model fills the selectors under the read-only rules.
    panel->set_history_read_only(true);
    panel->load_from_model();
    EXPECT_EQ(items(panel->class_input), (QStringList{"Acorns", "Birches", "Elsewhere"}));
    EXPECT_EQ(panel->class_input->currentText(), "Elsewhere");
    // Each class entry carries its data as JSON text. The added one is marked as preserved, which
    // distinguishes it from a class the account may choose, and it still holds the real id.
    const Json data = Json::parse(panel->class_input->currentData().toString().toStdString());
    EXPECT_EQ(data.value("preserved_history_value", false), true);
    EXPECT_EQ(data.value("class_id", ""), "c9");
    EXPECT_FALSE(panel->class_input->isEnabled());
    // The preserved teacher is put in front of the list, unlike the preserved class, which comes
    // last.
    EXPECT_EQ(items(panel->teacher_input), (QStringList{"Former Teacher", "Ms Lee", "Mr Park"}));
    EXPECT_EQ(panel->teacher_input->currentText(), "Former Teacher");
    // In this state the names come from the report, not from a roster, so a child who has left the
    // class can still be shown.
    EXPECT_EQ(items(panel->child_name_combo), (QStringList{"Old"})) << "the report's children";
    EXPECT_EQ(common("class_id"), "c9");
    EXPECT_EQ(common("teacher_name"), "Former Teacher");
    EXPECT_EQ(model.get_child_count(), 1);
    EXPECT_EQ(edits.count(), 0);

    // Leaving the read-only state is no edit either: the version stays as it was.
    const Json before = model.to_dict();
    // Ending the state refills the selectors with signals that could be taken for choices; the
    // unchanged model and the empty spy rule that out.
    panel->set_history_read_only(false);
    EXPECT_EQ(panel->class_input->currentText(), "Elsewhere");
    EXPECT_EQ(panel->teacher_input->currentText(), "Former Teacher");
    EXPECT_EQ(model.to_dict(), before);
    EXPECT_EQ(edits.count(), 0);
    EXPECT_TRUE(message_box::take_shown().empty());
}

// Follows one unlisted name through its life: shown first while it is stored, replaced by an
// explicit choice, then gone from the list because nothing refers to it any more.
TEST_F(RosterSelectorsTest, ATeacherNameTheListLacksStaysUntilTheTeacherChooses) {
    teacher_names = {"Ann Lee"};  // what a teacher account gets: only its own name
    store_class("s1", "c1", "Acorns");
    model.set_field("common.teacher_name", "Someone Else", "user", true);
    make();
    EXPECT_EQ(items(panel->teacher_input), (QStringList{"Someone Else", "Ann Lee"}));
    EXPECT_EQ(panel->teacher_input->currentText(), "Someone Else");
    EXPECT_EQ(common("teacher_name"), "Someone Else");
    // Created after make(), so it counts what follows the first fill.
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    panel->teacher_input->setCurrentIndex(1);  // the teacher's own choice is stored
    EXPECT_EQ(common("teacher_name"), "Ann Lee");
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).toString(), "common.teacher_name");
    panel->refresh_teachers_list(false);
    EXPECT_EQ(items(panel->teacher_input), (QStringList{"Ann Lee"}));
    // An empty name is not filled in by a refill: the teacher chooses.
    model.set_field("common.teacher_name", "", "user", true);
    panel->refresh_role_based_options();
    // No entry is selected even though the list offers just one name; picking it automatically
    // would put a teacher into the report that nobody chose.
    EXPECT_EQ(panel->teacher_input->currentIndex(), -1);
    EXPECT_EQ(common("teacher_name"), "");
    // Still the one edit from the explicit choice: neither refill announced another.
    EXPECT_EQ(edits.count(), 1);
}

// An empty list and one that could not be read leave the class and teacher as they are; a
// withheld list (nobody signed in) shows nothing; none of them stores anything.
TEST_F(RosterSelectorsTest, EmptyUnreadableOrWithheldListsStoreNothing) {
    enum class Lists { Empty, Unreadable, Withheld };
    for (const Lists lists : {Lists::Empty, Lists::Unreadable, Lists::Withheld}) {
        SCOPED_TRACE(static_cast<int>(lists));
        // Assigning a fresh report keeps the model's address, which the panel of the previous
        // round still holds until make() replaces it.
        model = ReportModel();
        store_class("s1", "c1", "Acorns");
        model.set_field("common.teacher_name", "Ms Lee", "user", true);
        const Json before = model.to_dict();
        make();
        // The panel was built with working lists and now loses them, so the refills below must
        // cope with the change and not just with a poor start.
        panel->set_option_providers(
            [lists]() -> std::optional<Json> {
                // The exception must be handled inside the panel; escaping from load_from_model,
                // it would fail the test.
                if (lists == Lists::Unreadable) throw std::runtime_error("no connection");
                // No value differs from an empty list: an empty list keeps showing the report's
                // own class, while a withheld one hides it.
                if (lists == Lists::Withheld) return std::nullopt;
                return Json::array();
            },
            [lists](const QString&, const QString&) -> std::optional<QStringList> {
                if (lists == Lists::Unreadable) throw std::runtime_error("no connection");
                if (lists == Lists::Withheld) return std::nullopt;
                return QStringList();
            });
        QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
        panel->load_from_model();
        // Entering and leaving the read-only state refills the selectors again, so these paths are
        // covered for each kind of list.
        panel->set_history_read_only(true);
        panel->set_history_read_only(false);
        const bool withheld = lists == Lists::Withheld;
        EXPECT_EQ(items(panel->class_input), withheld ? QStringList() : QStringList{"Acorns"});
        EXPECT_EQ(items(panel->teacher_input), withheld ? QStringList() : QStringList{"Ms Lee"});
        // The selectors are disabled in all three cases, also where the stored value is visible,
        // since there is no other entry to choose.
        EXPECT_FALSE(panel->class_input->isEnabled());
        EXPECT_FALSE(panel->teacher_input->isEnabled());
        // Without a permitted class to move to, the stored one has to stay.
        EXPECT_FALSE(panel->keep_class_within_scope());
        EXPECT_EQ(model.to_dict(), before);
        EXPECT_EQ(edits.count(), 0);
    }
}

TEST_F(RosterSelectorsTest, WithoutProvidersTheReportsOwnClassAndTeacherStay) {
    store_class("s1", "c1", "Acorns");
    model.set_field("common.teacher_name", "Ms Lee", "user", true);
    // make() would supply the list callbacks, so this test prepares the configuration and the
    // steps itself. The seeding comes first because the steps are loaded from it.
    test::seed_content_config(data);
    steps = std::make_unique<StepManager>(load_steps_from_json().steps);
    // The two list providers are left out and several callbacks are null, so construction must
    // manage without calling them. Each list then consists of the stored value alone.
    ReportEditorPanel plain(
        &model, steps.get(), [] { return -1; }, nullptr, nullptr, nullptr, [] { return nullptr; },
        [] { return Json::array(); });
    EXPECT_EQ(items(plain.class_input), (QStringList{"Acorns"}));
    EXPECT_EQ(items(plain.teacher_input), (QStringList{"Ms Lee"}));
    EXPECT_EQ(common("class_id"), "c1");
    EXPECT_EQ(common("teacher_name"), "Ms Lee");
}

TEST_F(RosterSelectorsTest, ChoosingTheChildOnScreenReloadsAndMinusNeedsAChild) {
    store_class("s1", "c1", "Acorns");
    make();
    // No child is selected after make(), so the request ends in a notice and the report stays
    // empty.
    panel->remove_current_child();
    const auto notice = message_box::take_shown();
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].title, "Notice");
    EXPECT_EQ(notice[0].text, "Please select a child first.");

    // The index refers to the roster of c1. Ann is added to the report with her roster id and
    // becomes the current child.
    panel->on_child_name_selected(0);  // Ann, not yet in the report
    ASSERT_EQ(current, 0);
    EXPECT_EQ(json_text(model.children[0], "child_id"), "k1");
    // Forgets saves from adding Ann, so the last check counts those of the second selection.
    saves.clear();
    // Makes the report differ from the roster, which says female, so the reload has a visible
    // effect.
    model.set_field("children[0].gender", "male", "user", true);
    // Choosing the current child again adds no second entry; it takes the gender from the roster
    // and updates both the model and the drop-down.
    panel->on_child_name_selected(0);  // again: kept on screen, gender from the roster
    EXPECT_EQ(current, 0);
    EXPECT_EQ(model.get_child_count(), 1);
    EXPECT_EQ(json_text(model.children[0], "gender"), "female");
    EXPECT_EQ(panel->child_gender_combo->currentText(), "female");
    // Exactly one save is requested, with an empty id.
    EXPECT_EQ(saves, (QStringList{QString()}));
}

}  // namespace
