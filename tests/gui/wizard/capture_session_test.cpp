// The guide's capture state machine without a display: its transitions, where a refinement
// result goes when the teacher kept moving (step, child, take, removed children, another
// report), the one undo record, and the Confirm/Clear/Undo rule.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gui/wizard/capture_session.h"
#include "models/report_model.h"

using namespace wh;

namespace {

using S = CaptureState;
using Kind = RefinementOutcome::Kind;

const QString kCommon = QStringLiteral("common.classroom_highlights");
const QString kOther = QStringLiteral("common.today_activities");
// The braces stand where a child's index goes. A located path has the number filled in, so index 1
// gives "children[1].learning_highlights"; the two common paths above have no such slot.
const QString kLearning = QStringLiteral("children[{current_child_index}].learning_highlights");

// Stands in for the real panel and keeps each painted state in order, so a test can compare what
// was last drawn with what the session reports.
struct PaintLog : CaptureView {
    std::vector<CaptureState> painted;
    void paint_capture_state(CaptureState state) override { painted.push_back(state); }
};

// Member order matters: the session is built from the view and the model's address, so both must
// be declared before it and outlive it. Each fixture starts with Ann, Ben and Cal at indexes 0, 1
// and 2.
struct Fixture {
    ReportModel model;
    PaintLog view;
    CaptureSession session{view, &model};
    Fixture() {
        for (const char* name : {"Ann", "Ben", "Cal"}) model.add_child(QString::fromUtf8(name));
    }
    FieldTarget common(const QString& path = kCommon) { return field_target(&model, path, -1); }
    // The index is resolved at the moment of the call. After remove_child(0), child(1) means Cal,
    // no longer Ben.
    FieldTarget child(int index) { return field_target(&model, kLearning, index); }
};

TEST(CaptureSession, TransitionsAndWhatIsPainted) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> before;  // brings the session to the starting state
        std::function<void(Fixture&)> event;
        CaptureState expected;
    };
    auto on_common = [](Fixture& f) { f.session.shown(f.common()); };
    auto refining = [](Fixture& f) {
        f.session.shown(f.common());
        f.session.confirmed(f.common(), QStringLiteral("words"));
    };
    // Reaching Undo takes two calls after the confirm: the result must be reported under the job
    // number confirmed() returned, and offer_undo() then moves the state on. The ASSERT guards the
    // starting point, since a row built on the wrong state would prove nothing.
    auto undo = [](Fixture& f) {
        f.session.shown(f.common());
        const auto job = f.session.confirmed(f.common(), QStringLiteral("words"));
        f.session.refinement_finished(job, true, QStringLiteral("Refined."));
        f.session.offer_undo();
        ASSERT_EQ(f.session.state(), S::Undo);
    };
    auto recording = [](Fixture& f) {
        f.session.shown(f.common());
        f.session.take_started();
    };
    // Each row runs one event from a prepared state. Note the pair of confirms: one for the shown
    // field enters Refining, while one for kOther with kCommon on screen leaves the state Idle.
    const std::vector<Case> cases = {
        {"idle, a take starts", on_common, [](Fixture& f) { f.session.take_started(); },
         S::Recording},
        {"undo, a take starts", undo, [](Fixture& f) { f.session.take_started(); }, S::Recording},
        {"recording, stopped", recording, [](Fixture& f) { f.session.take_stopped(); },
         S::Recognizing},
        {"recording, ended by itself", recording, [](Fixture& f) { f.session.take_ended(); },
         S::Idle},
        {"recognizing, transcript",
         [=](Fixture& f) {
             // The helper lambda is captured by copy, because this row is stored in the table and
             // run later from the loop.
             recording(f);
             f.session.take_stopped();
         },
         [](Fixture& f) { f.session.recognition_finished(); }, S::Idle},
        {"idle, confirmed here", on_common,
         [](Fixture& f) { f.session.confirmed(f.common(), QStringLiteral("w")); }, S::Refining},
        {"idle, confirmed for a field left meanwhile", on_common,
         [](Fixture& f) { f.session.confirmed(f.common(kOther), QStringLiteral("w")); }, S::Idle},
        {"refining, failed", refining,
         [](Fixture& f) { f.session.refinement_finished(1, false, {}); }, S::Idle},
        {"refining, succeeded and handed over", refining,
         [](Fixture& f) {
             // The literal 1 is the job number of the refining helper's confirm. It relies on a
             // new session numbering its first job 1; with other numbering this row and the failed
             // one above would report an unknown job.
             f.session.refinement_finished(1, true, QStringLiteral("R"));
             f.session.offer_undo();
         },
         S::Undo},
        {"refining, another step shown", refining,
         [](Fixture& f) { f.session.shown(f.common(kOther)); }, S::Idle},
        {"refining, the same field drawn again", refining,
         [](Fixture& f) { f.session.shown(f.common()); }, S::Refining},
        {"undo, undone", undo, [](Fixture& f) { ASSERT_TRUE(f.session.undo()); }, S::Idle},
        {"undo, cleared", undo, [](Fixture& f) { f.session.cleared(); }, S::Idle},
        {"undo, edited", undo, [](Fixture& f) { f.session.edited(); }, S::Idle},
        {"undo, step shown", undo, [](Fixture& f) { f.session.shown(f.common(kOther)); }, S::Idle},
        {"undo, report replaced", undo, [](Fixture& f) { f.session.report_replaced(); }, S::Idle},
        {"idle, edited stays idle", on_common, [](Fixture& f) { f.session.edited(); }, S::Idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps state, paints and job numbers from leaking into the
        // next one.
        Fixture f;
        c.before(f);
        // A failed ASSERT inside a helper lambda returns from that lambda alone, so the loop has
        // to ask whether setup failed before it sends the event.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        c.event(f);
        EXPECT_EQ(f.session.state(), c.expected);
        // Calling back() on an empty vector is undefined, so the log must be known to hold a paint
        // first.
        ASSERT_FALSE(f.view.painted.empty());
        EXPECT_EQ(f.view.painted.back(), c.expected) << "the last paint shows the state";
    }
    EXPECT_EQ(capture_state_name(S::Recognizing), "recognizing");
    EXPECT_EQ(capture_state_name(S::Undo), "undo");
}

// Confirm on one field, the teacher moves on, then the answer arrives.
TEST(CaptureSession, LateResultsGoToTheirOwnField) {
    struct Case {
        const char* name;
        int child;  // -1: a common field
        std::function<void(Fixture&)> meanwhile;
        Kind kind;
        const char* path;  // where it is stored
        // True while the session is still refining for the field last shown. Showing another field
        // or starting a new take makes it false, yet the result is still stored. It is separate
        // from storing: with the child removed and nothing else shown, it is true although nothing
        // is stored.
        bool drives_display;
        CaptureState after;
    };
    const std::vector<Case> cases = {
        {"teacher stays", -1, [](Fixture&) {}, Kind::Stored, "common.classroom_highlights", true,
         S::Undo},
        {"after moving step", -1, [](Fixture& f) { f.session.shown(f.common(kOther)); },
         Kind::Stored, "common.classroom_highlights", false, S::Idle},
        {"after moving child", 1, [](Fixture& f) { f.session.shown(f.child(2)); }, Kind::Stored,
         "children[1].learning_highlights", false, S::Idle},
        {"during a new take", -1,
         [](Fixture& f) {
             f.session.shown(f.common(kOther));
             f.session.take_started();
         },
         Kind::Stored, "common.classroom_highlights", false, S::Recording},
        {"during a new transcription", -1,
         [](Fixture& f) {
             // The shown field never changes here; the new take alone has moved the session out of
             // Refining, and the late answer must not disturb the transcription now running.
             f.session.take_started();
             f.session.take_stopped();
         },
         Kind::Stored, "common.classroom_highlights", false, S::Recognizing},
        {"an earlier child removed", 2, [](Fixture& f) { f.model.remove_child(0); }, Kind::Stored,
         "children[1].learning_highlights", true, S::Undo},
        {"an earlier child removed, its new place shown", 2,
         [](Fixture& f) {
             // Removing Ann moves Cal from index 2 to 1, so child(1) is the confirmed field under
             // a new path. Showing it counts as a redraw, and the result still leads to Undo.
             f.model.remove_child(0);
             f.session.shown(f.child(1));
         },
         Kind::Stored, "children[1].learning_highlights", true, S::Undo},
        {"that child removed", 1, [](Fixture& f) { f.model.remove_child(1); }, Kind::NotStored, "",
         true, S::Idle},
        {"that child removed, the next child shown at its place", 1,
         [](Fixture& f) {
             // Cal now sits at index 1, where Ben was when his words were confirmed. The path text
             // is identical, so matching by path would write Ben's result into Cal's field.
             f.model.remove_child(1);
             f.session.shown(f.child(1));
         },
         Kind::NotStored, "", false, S::Idle},
        {"another report opened", -1,
         [](Fixture& f) {
             // The restored snapshot has the same contents and the same common path, yet the
             // pending result is not stored: a restore counts as a different report, however alike
             // the two look.
             f.model.restore_snapshot(f.model.create_snapshot());
             f.session.shown(f.common());
         },
         Kind::NotStored, "", false, S::Idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The target is taken before the meanwhile step, so it stays tied to the child who was at
        // that index when the words were confirmed.
        const FieldTarget target = c.child < 0 ? f.common() : f.child(c.child);
        f.session.shown(target);
        const std::uint64_t job = f.session.confirmed(target, QStringLiteral("Built a tower"));
        ASSERT_EQ(f.session.state(), S::Refining);
        c.meanwhile(f);
        const RefinementOutcome out =
            f.session.refinement_finished(job, true, QStringLiteral("Refined."));
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.path, QString::fromUtf8(c.path));
        // The spoken words come back in every row, including those where the result has nowhere to
        // go, so the caller still has them.
        EXPECT_EQ(out.transcript, "Built a tower");
        EXPECT_EQ(out.drives_display, c.drives_display);
        // Called in every row on purpose: it may reach Undo just where the result was stored and
        // drives the display, and must leave Idle, Recording and Recognizing as they are.
        f.session.offer_undo();
        EXPECT_EQ(f.session.state(), c.after);
        // The record and the state go together: a record exists exactly when the session ended in
        // Undo.
        EXPECT_EQ(f.session.undo_record().has_value(), c.after == S::Undo);
        // Answered once: a second answer for the same job is ignored.
        EXPECT_EQ(f.session.refinement_finished(job, true, {}).kind, Kind::Ignored);
    }
}

TEST(CaptureSession, UndoNamesItsOwnFieldAndALateResultLeavesItAlone) {
    Fixture f;
    // A on child 1, then the teacher moves to B (a common field), confirms and sees undo.
    f.session.shown(f.child(1));
    // Job a stays unanswered while b is confirmed and finished, so the session has to keep more
    // than one pending job, each with its own target and transcript.
    const auto a = f.session.confirmed(f.child(1), QStringLiteral("A words"));
    f.session.shown(f.common());
    const auto b = f.session.confirmed(f.common(), QStringLiteral("B words"));
    f.session.refinement_finished(b, true, QStringLiteral("B refined"));
    f.session.offer_undo();
    ASSERT_EQ(f.session.state(), S::Undo);
    // A's late answer is stored where it was spoken, and the undo still names B.
    const RefinementOutcome late = f.session.refinement_finished(a, true, QStringLiteral("A"));
    EXPECT_EQ(late.path, "children[1].learning_highlights");
    EXPECT_EQ(f.session.state(), S::Undo);
    // The pair holds the undo record first and the path to restore second.
    const auto undone = f.session.undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->second, kCommon);
    EXPECT_EQ(undone->first.transcript, "B words");
    EXPECT_FALSE(f.session.undo()) << "one undo per refinement";

    // An undo whose child was removed meanwhile has nowhere to go.
    f.session.shown(f.child(2));
    const auto c = f.session.confirmed(f.child(2), QStringLiteral("C words"));
    f.session.refinement_finished(c, true, QStringLiteral("C refined"));
    f.session.offer_undo();
    ASSERT_EQ(f.session.state(), S::Undo);
    // Removing Ann shifts Cal from index 2 to 1 after the undo was recorded. The path must
    // therefore be worked out when undo() is called, not saved with the record.
    f.model.remove_child(0);
    const auto moved = f.session.undo();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->second, "children[1].learning_highlights") << "the child's new place";

    // Another report shown in the same panel forgets the undo of the old one.
    f.session.shown(f.common());
    const auto d = f.session.confirmed(f.common(), QStringLiteral("D words"));
    f.session.refinement_finished(d, true, QStringLiteral("D refined"));
    f.session.offer_undo();
    ASSERT_TRUE(f.session.undo_record());
    // The same common path is shown before and after, so nothing but the change of report can
    // account for the record being gone.
    f.model.restore_snapshot(f.model.create_snapshot());
    f.session.shown(f.common());
    EXPECT_FALSE(f.session.undo_record());
}

TEST(CaptureSession, FieldTargetsFollowTheChildNotItsPlace) {
    ReportModel model;
    for (const char* name : {"Ann", "Ben"}) model.add_child(QString::fromUtf8(name));
    const FieldTarget ben = field_target(&model, kLearning, 1);
    // Index 1 is passed although the path has no slot for it; the target must ignore it and keep
    // child 0, the value for no child.
    const FieldTarget common = field_target(&model, kCommon, 1);
    EXPECT_EQ(common.child, 0u) << "a common field has no child";
    EXPECT_EQ(locate_field(&model, common), kCommon);
    // A child path with index -1 belongs to nobody and is located nowhere, rather than falling
    // back to some child.
    EXPECT_EQ(locate_field(&model, field_target(&model, kLearning, -1)), std::nullopt);
    model.remove_child(0);
    EXPECT_EQ(locate_field(&model, ben), "children[0].learning_highlights");
    // One child is left, at index 0, so a target made for index 1 now must differ from the one
    // made for Ben when he stood there.
    EXPECT_FALSE(ben == field_target(&model, kLearning, 1));
    model.remove_child(0);
    EXPECT_EQ(locate_field(&model, ben), std::nullopt);
    // Without a model even a common field, whose path never changes, has no location.
    EXPECT_EQ(locate_field(nullptr, common), std::nullopt);
}

TEST(CaptureActions, ConfirmClearUndoRule) {
    struct Case {
        const char* name;
        CaptureActionInput in;
        bool confirm, clear, undo;
    };
    // State and the blocking flags keep their defaults, which must permit confirming; the first
    // two rows depend on that.
    auto idle = [](bool append, bool content) {
        CaptureActionInput in;
        in.has_step = true;
        in.append_mode = append;
        in.box_is_content = content;
        return in;
    };
    // Works on a copy, so each row changes its own input and the base stays as built.
    auto with = [](CaptureActionInput in, const std::function<void(CaptureActionInput&)>& f) {
        f(in);
        return in;
    };
    // Clear needs append mode as well as content: overwrite with content allows Confirm alone. The
    // blocking rows start from the input that allows both, so each false there comes from the one
    // value changed.
    const std::vector<Case> cases = {
        {"content, overwrite", idle(false, true), true, false, false},
        {"content, append", idle(true, true), true, true, false},
        {"no content", idle(true, false), false, false, false},
        {"read-only", with(idle(true, true), [](auto& i) { i.read_only = true; }), false, false,
         false},
        {"no step", with(idle(true, true), [](auto& i) { i.has_step = false; }), false, false,
         false},
        {"voice blocked", with(idle(true, true), [](auto& i) { i.voice_blocked = true; }), false,
         false, false},
        {"recording", with(idle(true, true), [](auto& i) { i.state = S::Recording; }), false, false,
         false},
        {"recognizing", with(idle(true, true), [](auto& i) { i.state = S::Recognizing; }), false,
         false, false},
        {"refining", with(idle(true, true), [](auto& i) { i.state = S::Refining; }), false, false,
         false},
        {"undo with a record",
         with(idle(true, false),
              [](auto& i) {
                  // Undo needs both the state and a record; the next row sets the state alone and
                  // shows nothing.
                  i.state = S::Undo;
                  i.undo_recorded = true;
              }),
         false, false, true},
        {"undo without a record", with(idle(true, false), [](auto& i) { i.state = S::Undo; }),
         false, false, false},
        {"undo, read-only",
         with(idle(true, false),
              [](auto& i) {
                  i.state = S::Undo;
                  i.undo_recorded = true;
                  // Both undo conditions hold here, so the hidden button is due to read-only
                  // alone.
                  i.read_only = true;
              }),
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureActions out = capture_actions(c.in);
        EXPECT_EQ(out.can_confirm, c.confirm);
        EXPECT_EQ(out.can_clear, c.clear);
        EXPECT_EQ(out.undo_shown, c.undo);
    }
}

}  // namespace
