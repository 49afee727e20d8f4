// The guided wizard's capture half: hold-to-talk takes with a scripted recorder, the
// transcript box in append and overwrite mode, confirmation with the merge dialog, refinement
// results, undo mode, read-only refusals, clean-up, and one exchange with the real refiner
// against the loopback stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/audio_capture.h"
#include "gui/guided_wizard_panel.h"
#include "gui/wizard/audio_capture_recorder.h"
#include "models/report_model.h"
#include "panel_test_fixture.h"
#include "support/devserver_process.h"
#include "support/eventually.h"
#include "support/mic_test_support.h"
#include "utils/settings_manager.h"
#include "utils/texts.h"

using namespace wh;

namespace {

// Decodes the literal as UTF-8, which the Chinese transcripts and error texts in these tests need
// in order to compare equal to what the panel shows.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A recorder without a device: start succeeds unless told otherwise; stop waits for the test
// to open its gate (when gated) and returns the next scripted result.
class ScriptedRecorder : public WizardRecorder {
  public:
    bool start_ok = true;
    bool fails_after_start = false;  // the device fails right after the start
    bool gated = false;
    QSemaphore gate;
    // The counters are atomic because stop_recording can sit at the gate while the test thread
    // goes on reading them and the panel's state; a take's stop therefore runs on another thread
    // than the test.
    std::atomic_int starts{0};
    std::atomic_int stops{0};
    std::atomic_int cleanups{0};
    std::atomic_bool terminated{false};
    std::mutex mutex;
    // Consumed from the front, one entry per real stop, so texts scripted ahead of several takes
    // come back in that order. The mutex guards this queue only.
    std::deque<QString> results;

    bool start_recording() override {
        ++starts;
        if (!start_ok) return false;
        recording = !fails_after_start;
        return true;
    }
    std::optional<QString> stop_recording() override {
        // A take that ended at the limit is transcribed like a stopped one.
        if (!recording.exchange(false) && !at_limit.exchange(false)) return std::nullopt;
        ++stops;
        if (gated) gate.acquire();
        std::lock_guard lock(mutex);
        if (results.empty()) return QString();
        QString r = results.front();
        results.pop_front();
        return r;
    }
    bool get_is_recording() const override { return recording; }
    bool take_reached_limit() const override { return at_limit; }
    QString take_failure() const override { return failure; }
    // The take reaches the longest take's limit: the recording ends by itself.
    void reach_limit() {
        at_limit = true;
        recording = false;
    }
    bool can_retry() const override { return kept; }
    std::optional<QString> retry_transcription() override {
        if (!kept.exchange(false)) return std::nullopt;
        ++retries;
        std::lock_guard lock(mutex);
        if (results.empty()) return QString();
        QString r = results.front();
        results.pop_front();
        return r;
    }
    void cleanup(bool terminate_backend) override {
        ++cleanups;
        terminated = terminate_backend;
        recording = false;
    }
    void script(const QString& text) {
        std::lock_guard lock(mutex);
        results.push_back(text);
    }
    std::atomic_bool recording{false};
    std::atomic_bool at_limit{false};
    std::atomic_bool kept{false};  // a take kept after a failed transfer
    std::atomic_int retries{0};
    QString failure;  // why a take that failed after its start could not record
};

// The refiner call: records what it was given and answers from a script, optionally after
// the test opens its gate.
struct ScriptedRefiner {
    // The arguments are copied, so a test can inspect them after the call has returned and after
    // the model has changed.
    struct Call {
        QString step_id;
        QString transcript;
        Json context;
        std::optional<QString> existing;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    QString answer = u("Refined text.");
    bool fail = false;
    bool gated = false;
    QSemaphore gate;
    // Calls for these transcripts wait for their own gate (set up before the calls).
    std::map<QString, std::shared_ptr<QSemaphore>> holds;
    // Counts calls that got past their gate, including those that then throw, whereas calls grows
    // as soon as a call arrives. The difference between the two is the number of calls still
    // waiting.
    std::atomic_int finished{0};

    // The returned function keeps a pointer to this object, so the object must outlive every call
    // made through it. In the fixture the refiner is declared before the panel and is therefore
    // destroyed after it.
    RefineFunction function() {
        return [this](const Step& step, const QString& transcript, const Json& context, const Json&,
                      const std::optional<QString>& existing) {
            {
                // The lock ends with this block, before any waiting. If it were held at a gate,
                // count() would block the test thread and a second refinement could not even be
                // recorded.
                std::lock_guard lock(mutex);
                calls.push_back({step.step_id, transcript, context, existing});
            }
            const auto hold = holds.find(transcript);
            // A hold for exactly this transcript wins over the general gate. With hold("Painting")
            // and gated false, "Painting" waits for let_go while "Singing" returns at once, which
            // lets a test choose the order in which two calls end.
            if (hold != holds.end())
                hold->second->acquire();
            else if (gated)
                gate.acquire();
            ++finished;
            // Thrown on the way out of the call like a real refiner error, after the gate, so a
            // failure can be delayed just as an answer can.
            if (fail) throw std::runtime_error("scripted failure");
            return answer;
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // A new semaphore has no permits, so the call blocks until let_go adds one. Holding the same
    // transcript again replaces the semaphore, and a permit left over from the old one does not
    // carry over.
    void hold(const QString& transcript) { holds[transcript] = std::make_shared<QSemaphore>(); }
    // Releases one waiting call, or lets the next one through if none has arrived yet. A
    // transcript that was never held makes at() throw.
    void let_go(const QString& transcript) { holds.at(transcript)->release(); }
};

using wh::test::eventually;

// Delivers the event straight to the target and returns once it has been handled, so these tests
// need no visible or active window. The autorepeat flag imitates a held key. Space carries its
// blank as text, as a keyboard would send it; the other keys carry none.
void send_key(QWidget* target, QEvent::Type type, Qt::Key key, bool autorepeat = false) {
    const QString text = key == Qt::Key_Space ? u(" ") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, text, autorepeat);
    QCoreApplication::sendEvent(target, &event);
}

class CaptureTest : public test::PanelTest {
  protected:
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
    ScriptedRefiner refiner;
    std::unique_ptr<QWidget> host;  // a window around the panel; TearDown removes the panel first
    std::unique_ptr<GuidedWizardPanel> panel;
    Json content;  // the content configuration; null: the built-in one

    void TearDown() override {
        // Nothing may stay blocked behind a gate.
        recorder->gate.release(100);
        refiner.gate.release(100);
        for (auto& [transcript, hold] : refiner.holds) hold->release(100);
        if (panel) panel->cleanup(false);
        panel.reset();
    }

    // With `real_recorder`, the panel records through the microphone recorder of a real run.
    void make(const char* mode = "overwrite", bool scripted_refiner = true,
              bool real_recorder = false) {
        save_settings(Json{{"recording_mode", mode}});
        load_steps(content);
        CaptureServices services;
        services.recorder =
            real_recorder
                ? std::shared_ptr<WizardRecorder>(std::make_shared<AudioCaptureRecorder>())
                : recorder;
        if (scripted_refiner) services.refine = refiner.function();
        panel = std::make_unique<GuidedWizardPanel>(
            steps.get(), &model, Json::object(), [this] { return current; }, [](const QString&) {},
            [](int) { return true; },
            [] {
                return std::pair<int, int>{-1, 0};
            },
            nullptr, services);
        QObject::connect(panel.get(), &GuidedWizardPanel::child_index_changed,
                         [this](int index) { current = index; });
    }
    void select_item(const QString& title) {
        for (int i = 0; i < panel->level2_list->count(); ++i) {
            if (panel->level2_list->item(i)->text().startsWith(title)) {
                panel->level2_list->setCurrentRow(i);
                return;
            }
        }
        FAIL() << title.toStdString();
    }
    void press_space() { send_key(panel.get(), QEvent::KeyPress, Qt::Key_Space); }
    void release_space() { send_key(panel.get(), QEvent::KeyRelease, Qt::Key_Space); }
    // One whole take whose transcript is `text`.
    void take(const QString& text) {
        recorder->script(text);
        press_space();
        ASSERT_EQ(panel->ui_state(), "recording");
        release_space();
        ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("idle"); }));
    }
    QString box() const { return panel->transcript_text->toPlainText(); }
    void type_text(const QString& text) {
        panel->transcript_text->setFocus();
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, panel->transcript_text, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }
    // Answers the merge dialog when it shows: clicks the button of that object name, or sends
    // Escape for an empty name.
    void answer_merge_dialog(const QString& button) {
        auto* timer = new QTimer(panel.get());
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer, button] {
            QDialog* dialog = panel->merge_dialog();
            if (!dialog || !dialog->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            if (button.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                auto* b = dialog->findChild<QPushButton*>(button);
                ASSERT_NE(b, nullptr);
                b->click();
            }
        });
        timer->start();
    }
};

TEST(FailureTextRule, MarkersBlanksAndContent) {
    // Blank text counts as a failure, and a marker counts wherever it stands and in either case:
    // "An ERROR happened at nap time" fails although it reads like an ordinary sentence. The last
    // two rows hold no marker and pass, one in each language.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"", true},
        {"  \n ", true},
        {"An ERROR happened at nap time", true},
        {"error", true},
        {"OpenAI API key missing", true},
        {"未检测到录音数据", true},
        {"语音识别失败: timeout", true},
        {"音频设备不可用", true},
        {"Unable to recognize speech", true},
        {"Amy built a tower with blocks.", false},
        {"今天孩子们在户外玩了滑梯。", false},
    };
    for (const auto& [text, failure] : cases) EXPECT_EQ(is_failure_text(u(text)), failure) << text;
}

TEST_F(CaptureTest, HoldSpaceRecordsOneTakeAndShowsTheTranscript) {
    make("overwrite");
    select_item(u("Classroom Highlights"));
    type_text(u("old text"));
    panel->setFocus();
    // Holding the stop at the gate keeps the panel in "recognizing" for as long as the checks of
    // that state need; ungated, it could pass too quickly to be seen.
    recorder->gated = true;
    recorder->script(u("Kids played on the slide."));

    press_space();
    EXPECT_EQ(panel->ui_state(), "recording");
    EXPECT_EQ(panel->record_btn->text(), "[Release Space] Stop Recording");
    EXPECT_EQ(panel->transcript_text->placeholderText(), "Recording... Please speak...");
    EXPECT_EQ(box(), "");  // overwrite mode clears the box at the start
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_TRUE(panel->is_busy());

    // Holding the key: flagged auto-repeats, and the release + press pair of X11.
    send_key(panel.get(), QEvent::KeyPress, Qt::Key_Space, true);
    // A release flagged as a repeat must be ignored outright. The plain release that follows
    // carries no flag, so only the press right after it shows that the key is still down.
    send_key(panel.get(), QEvent::KeyRelease, Qt::Key_Space, true);
    release_space();
    press_space();
    // Waits twice the deferral time, long enough for a release that had not been cancelled to stop
    // the take. One start and no stop then prove that the pair was taken as one continuous hold.
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    EXPECT_EQ(panel->ui_state(), "recording");
    EXPECT_EQ(recorder->starts.load(), 1);
    EXPECT_EQ(recorder->stops.load(), 0);

    release_space();
    // Reached while the stop is still blocked, which also shows that the panel stays responsive
    // during recognition.
    ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("recognizing"); }));
    EXPECT_EQ(panel->record_btn->text(), "Recognizing...");
    EXPECT_FALSE(panel->record_btn->isEnabled());
    EXPECT_EQ(panel->transcript_text->placeholderText(), "Recognizing speech, please wait...");
    // Space during recognition changes nothing.
    press_space();
    release_space();
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    EXPECT_EQ(recorder->starts.load(), 1);

    recorder->gate.release();
    ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("idle"); }));
    EXPECT_EQ(box(), "Kids played on the slide.");
    EXPECT_EQ(panel->current_transcript(), "Kids played on the slide.");
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    EXPECT_EQ(panel->record_btn->text(), "[Hold Space] Start Recording");
    EXPECT_EQ(recorder->stops.load(), 1);
    // The worker may finish slightly after the state has returned to idle, so is_busy is waited
    // for separately.
    ASSERT_TRUE(eventually([&] { return !panel->is_busy(); }));
    EXPECT_TRUE(message_box::take_shown().empty());
}

TEST_F(CaptureTest, AppendModeCollectsTakesAndEscapeClears) {
    make("append");
    select_item(u("Classroom Highlights"));
    EXPECT_FALSE(panel->clear_btn->isHidden());
    take(u("First take."));
    // The blanks around a take are trimmed and one blank joins it to the earlier text: "First
    // take." and "  Second take. " give "First take. Second take.".
    take(u("  Second take. "));
    EXPECT_EQ(box(), "First take. Second take.");
    EXPECT_TRUE(panel->clear_btn->isEnabled());
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_EQ(box(), "");
    EXPECT_EQ(panel->current_transcript(), "");
    EXPECT_FALSE(panel->confirm_btn->isEnabled());

    // Overwrite mode: Clear is hidden, Escape leaves the text, a take replaces it.
    save_settings(Json{{"recording_mode", "overwrite"}});
    // Saving the setting alone does not reach a panel that already exists; this call makes it read
    // the mode again.
    panel->update_recording_mode();
    EXPECT_TRUE(panel->clear_btn->isHidden());
    type_text(u("typed"));
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_EQ(box(), "typed");
    take(u("Replaced."));
    EXPECT_EQ(box(), "Replaced.");
}

TEST_F(CaptureTest, FailedSecondTakeEmptiesTheBoxWithADetailedWarning) {
    make("append");
    select_item(u("Classroom Highlights"));
    take(u("First take."));
    // Append mode does not save the earlier take: after this failure the box goes from "First
    // take." to empty, and nothing is left to confirm.
    take(u("语音识别失败: connection refused"));
    // take_shown hands over the recorded boxes and empties the record. That is why the next failed
    // take below gives a size of 1 again and not 2.
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "AI Unavailable");
    EXPECT_TRUE(shown[0].text.startsWith("AI speech recognition is unavailable right now"));
    EXPECT_TRUE(shown[0].text.endsWith("Details: 语音识别失败: connection refused"));
    EXPECT_EQ(box(), "");
    EXPECT_EQ(panel->current_transcript(), "");
    EXPECT_FALSE(panel->confirm_btn->isEnabled());

    // An empty result (nothing heard) is a failure as well.
    take(QString());
    ASSERT_EQ(message_box::take_shown().size(), 1u);
}

TEST_F(CaptureTest, ATranscriptContainingErrorCannotBeConfirmed) {
    make();
    select_item(u("Classroom Highlights"));
    // The marker rule applies to typed text as well as to recognised speech, and mixed case does
    // not get round it.
    type_text(u("The eRRor of the day"));
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_EQ(panel->current_transcript(), "");
    // Called directly because the button is disabled. The method has to refuse by itself, since
    // the Enter key reaches it without the button.
    panel->confirm_step();
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Notice");
    EXPECT_EQ(shown[0].text, "Current transcript is not valid content. Please record again.");
    EXPECT_EQ(refiner.count(), 0u);
}

TEST_F(CaptureTest, VoiceDisabledStepsAndStartFailures) {
    make();
    // Report Date: no voice, Space changes nothing.
    EXPECT_FALSE(panel->record_btn->isEnabled());
    press_space();
    release_space();
    // A take started by the press would show in starts at once; the wait also covers anything the
    // deferred release might do later.
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    EXPECT_EQ(recorder->starts.load(), 0);
    EXPECT_EQ(panel->ui_state(), "idle");
    // Individual with no child: the notice, no flags.
    panel->level1_list->setCurrentRow(1);
    select_item(u("Learning & Highlights"));
    // The box shows this sentence as a hint, not as a transcript. Confirm must therefore refuse it
    // even though the box is not empty.
    EXPECT_EQ(box(), "Please select a child first in the right panel editor.");
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_FALSE(panel->clear_btn->isEnabled());
    panel->confirm_step();
    ASSERT_EQ(message_box::take_shown().size(), 1u);  // a Notice, nothing refined
    EXPECT_EQ(refiner.count(), 0u);

    // The recorder refuses to start: an "Error" warning, the state unchanged.
    panel->level1_list->setCurrentRow(0);
    select_item(u("Classroom Highlights"));
    recorder->start_ok = false;
    press_space();
    auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].text, "Unable to start recording. Please check microphone device.");
    EXPECT_EQ(panel->ui_state(), "idle");
    // The press must be forgotten after a refused start. If the panel still believed the key was
    // down, the next press would look like a repeat and start nothing.
    EXPECT_FALSE(panel->space_pressed());

    // The device fails right after the start: back to idle within 400 ms, without a box.
    recorder->start_ok = true;
    recorder->fails_after_start = true;
    // The start reports success, so the panel enters "recording" first and falls back only when it
    // finds that the recorder is no longer recording.
    panel->toggle_recording();
    EXPECT_EQ(panel->ui_state(), "recording");
    ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("idle"); }, 1000));
    EXPECT_TRUE(message_box::take_shown().empty());
    // A take that ended by itself (device failure): the release returns to idle, no
    // recognition.
    press_space();
    EXPECT_EQ(panel->ui_state(), "recording");
    // fails_after_start is still set, so the recorder is not recording when the release arrives.
    // Any stop request then gets nullopt without being counted, which is why stops stays 0.
    release_space();
    ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("idle"); }));
    EXPECT_EQ(recorder->stops.load(), 0);
    // Neither take said it could not start: no notice.
    EXPECT_TRUE(panel->record_notice_label->isHidden());
}

// A take that reaches the 60-second limit while Space is still held is transcribed at once,
// the panel says in one line why the recording stopped, and the release changes nothing.
TEST_F(CaptureTest, ATakeThatReachesTheLimitIsTranscribedWithANotice) {
    make();
    select_item(u("Classroom Highlights"));
    recorder->script(u("A whole minute of words."));
    press_space();
    ASSERT_EQ(panel->ui_state(), "recording");
    recorder->reach_limit();
    ASSERT_TRUE(eventually([&] { return box() == u("A whole minute of words."); }, 3000));
    EXPECT_EQ(recorder->stops.load(), 1);
    EXPECT_EQ(panel->ui_state(), "idle");
    EXPECT_FALSE(panel->record_notice_label->isHidden());
    EXPECT_EQ(panel->record_notice_label->text(),
              texts::get(texts::WIZARD_MESSAGES, "take_reached_limit"));
    EXPECT_TRUE(message_box::take_shown().empty());
    release_space();
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    EXPECT_EQ(recorder->stops.load(), 1);
    EXPECT_EQ(box(), u("A whole minute of words."));
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    // Confirming the text ends the notice.
    panel->confirm_step();
    EXPECT_TRUE(panel->record_notice_label->isHidden());
}

// A transcription that failed on the way keeps its take: the panel says so and Enter sends it
// again; a step change ends the offer.
TEST_F(CaptureTest, AFailedTransferCanBeSentAgainWithEnter) {
    make();
    select_item(u("Classroom Highlights"));
    recorder->script(u("语音识别失败: OpenAI 转录失败: Connection error: reset"));
    press_space();
    recorder->kept = true;  // the recorder keeps the take of the broken transfer
    release_space();
    ASSERT_TRUE(eventually([&] { return message_box::shown().size() == 1u; }));
    ASSERT_TRUE(eventually([&] { return panel->retry_offered(); }));
    message_box::take_shown();
    EXPECT_EQ(panel->record_notice_label->text(),
              texts::get(texts::WIZARD_MESSAGES, "transcription_retry"));
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    recorder->script(u("Sent again."));
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return box() == u("Sent again."); }));
    EXPECT_EQ(recorder->retries.load(), 1);
    EXPECT_TRUE(panel->record_notice_label->isHidden());
    EXPECT_FALSE(panel->retry_offered());
    EXPECT_EQ(refiner.count(), 0u);

    // Failed again, then the teacher moves on: Enter no longer resends.
    recorder->kept = true;
    recorder->script(u("语音识别失败: OpenAI 转录失败: Request timeout: stalled"));
    press_space();
    release_space();
    ASSERT_TRUE(eventually([&] { return panel->retry_offered(); }));
    message_box::take_shown();
    panel->next_step();
    EXPECT_FALSE(panel->retry_offered());
    EXPECT_TRUE(panel->record_notice_label->isHidden());
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_EQ(recorder->retries.load(), 1);
}

// Holding Space with a microphone that cannot be opened (the real recorder on the ALSA test
// microphone set to fail): the take ends within 400 ms and the panel's notice line gives the
// product's failed-start text, for each press, with no box that would take the keyboard.
TEST_F(CaptureTest, HoldingSpaceWithoutAUsableMicrophoneSaysWhyOnThePanel) {
    ASSERT_TRUE(QFileInfo::exists(test::test_mic_plugin_path())) << "build the test microphone";
    audio_backend_stop_all();  // the next initialisation reads the test configuration
    // Makes the device fail while its hardware parameters are being set. The configuration lasts
    // as long as this local object, so the panel and the audio backend have to be finished with
    // before the test returns.
    test::MicConfig mic(u("pcm.!default ") + test::MicConfig::plugin(u("fail \"hw_params\"")));
    make("overwrite", true, /*real_recorder=*/true);
    select_item(u("Classroom Highlights"));
    panel->setFocus();
    EXPECT_TRUE(panel->record_notice_label->isHidden());

    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        press_space();
        EXPECT_EQ(panel->ui_state(), "recording");
        // Held: the key repeats while the take fails.
        for (int i = 0; i < 6; ++i) {
            // Six rounds of 100 ms hold the key for 600 ms, beyond the 400 ms within which the
            // take fails. The later repeats therefore arrive at an idle panel and must not start
            // another take.
            QTest::qWait(100);
            send_key(panel.get(), QEvent::KeyPress, Qt::Key_Space, true);
        }
        ASSERT_TRUE(eventually(
            [&] {
                return panel->ui_state() == u("idle") && !panel->record_notice_label->isHidden();
            },
            5000));
        EXPECT_EQ(panel->record_notice_label->text(),
                  "Unable to start recording. Please check microphone device.");
        // The late release finds no take to stop. It must leave the state idle and the notice
        // visible, so that the user can still read it after letting go.
        release_space();
        QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
        EXPECT_EQ(panel->ui_state(), "idle");
        EXPECT_FALSE(panel->record_notice_label->isHidden());
        EXPECT_TRUE(message_box::take_shown().empty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Done here and not left to TearDown, because mic ends with this function. Stopping the
    // backend last makes the next test initialise it without the failing configuration.
    panel->cleanup(false);
    panel.reset();
    audio_backend_stop_all();
}

TEST_F(CaptureTest, MergeDialogMergeOverwriteCancelAndEscape) {
    make();
    // Content in the target field is what makes Confirm ask; the tests whose field is empty go
    // straight to refining.
    model.set_field(u("common.classroom_highlights"), u("Existing text."), u("user"));
    select_item(u("Classroom Highlights"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);

    // Cancel, then Escape: nothing starts.
    for (const QString& answer : {u("cancel_button"), QString()}) {
        type_text(u("New notes"));
        answer_merge_dialog(answer);
        // Returns only after the dialog has been answered, so the checks below need no waiting.
        send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
        EXPECT_EQ(panel->merge_dialog(), nullptr);
        EXPECT_EQ(panel->ui_state(), "idle");
        EXPECT_EQ(refiner.count(), 0u);
        // type_text appends, so without this the second round would hold "New notesNew notes".
        panel->transcript_text->clear();
    }

    // Merge: the dialog stays open and disabled with "Merging..." until the result.
    refiner.gated = true;
    type_text(u("New notes"));
    answer_merge_dialog(u("merge_button"));
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    // Unlike Cancel, Merge lets the key event return with the dialog still open. The gated refiner
    // keeps it in that state while its buttons and texts are checked.
    ASSERT_NE(panel->merge_dialog(), nullptr);
    QDialog* dialog = panel->merge_dialog();
    EXPECT_EQ(dialog->windowTitle(), "Field Already Has Content");
    auto* merge = dialog->findChild<QPushButton*>(u("merge_button"));
    EXPECT_EQ(merge->text(), "Merging...");
    EXPECT_FALSE(merge->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u("overwrite_button"))->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);  // refused while merging
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(panel->ui_state(), "refining");
    EXPECT_EQ(panel->confirm_btn->text(), "Refining...");
    EXPECT_TRUE(panel->transcript_text->isReadOnly());
    ASSERT_TRUE(eventually([&] {
        return panel->transcript_text->placeholderText() ==
               u("Merging existing content with transcript, please wait...");
    }));
    refiner.gate.release();
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }));
    EXPECT_EQ(panel->merge_dialog(), nullptr);
    ASSERT_EQ(refiner.count(), 1u);
    // The old content reaches the refiner only through Merge, as a separate argument; the
    // transcript itself stays exactly as typed.
    EXPECT_EQ(refiner.calls[0].existing, u("Existing text."));
    EXPECT_EQ(refiner.calls[0].transcript, "New notes");

    // Overwrite: no existing content is sent.
    refiner.gated = false;
    panel->clear_transcript();
    type_text(u("Other notes"));
    // The question appears again because this test only watches step_confirmed. Nothing writes the
    // merged text into the model, so the field still holds "Existing text.".
    answer_merge_dialog(u("overwrite_button"));
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 2; }));
    ASSERT_EQ(refiner.count(), 2u);
    EXPECT_FALSE(refiner.calls[1].existing.has_value());
}

TEST_F(CaptureTest, UndoModeAndItsExits) {
    make();
    select_item(u("Classroom Highlights"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    QSignalSpy undo(panel.get(), &GuidedWizardPanel::refinement_undo_requested);
    type_text(u("孩子们玩滑梯"));
    EXPECT_EQ(panel->current_transcript(), u("孩子们玩滑梯"));
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }));
    EXPECT_EQ(confirmed.at(0).at(0).toString(), "common.classroom_highlights");
    EXPECT_EQ(confirmed.at(0).at(1).toString(), "Refined text.");
    EXPECT_EQ(panel->ui_state(), "undo");
    EXPECT_EQ(box(), "");
    EXPECT_TRUE(panel->confirm_btn->isHidden());
    EXPECT_FALSE(panel->undo_btn->isHidden());
    EXPECT_EQ(panel->undo_btn->text(), "[Backspace] Undo");
    EXPECT_FALSE(panel->transcript_text->isReadOnly());

    // The undo key in a list.
    send_key(panel->level2_list, QEvent::KeyPress, Qt::Key_Backspace);
    // Undo reports the field and the transcript from before the refinement, and puts that
    // transcript back into the box. It leaves the model to whoever receives the signal.
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.at(0).at(0).toString(), "common.classroom_highlights");
    EXPECT_EQ(undo.at(0).at(1).toString(), u("孩子们玩滑梯"));
    EXPECT_EQ(box(), u("孩子们玩滑梯"));
    EXPECT_EQ(panel->ui_state(), "idle");
    EXPECT_FALSE(panel->confirm_btn->isHidden());
    EXPECT_EQ(panel->confirm_btn->text(), "[Enter] Confirm");
    EXPECT_TRUE(panel->confirm_btn->isEnabled());

    // Typing instead of undoing leaves undo mode.
    panel->confirm_step();
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 2; }));
    EXPECT_EQ(panel->ui_state(), "undo");
    type_text(u("x"));
    EXPECT_EQ(panel->ui_state(), "idle");
    EXPECT_TRUE(panel->undo_btn->isHidden());
    // Once typing has ended undo mode there is nothing left to undo, so the call emits no signal
    // and the count stays at 1.
    panel->undo_last_refinement();
    EXPECT_EQ(undo.count(), 1);

    // A step display leaves it too.
    panel->confirm_step();
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 3; }));
    select_item(u("Lunch & Snack"));
    EXPECT_EQ(panel->ui_state(), "idle");
    EXPECT_TRUE(panel->undo_btn->isHidden());
}

TEST_F(CaptureTest, FailedRefinementKeepsTheTranscript) {
    make();
    select_item(u("Classroom Highlights"));
    // The refiner throws instead of answering. The panel has to turn that into a warning and
    // return to idle without emitting step_confirmed.
    refiner.fail = true;
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    type_text(u("Snack time"));
    panel->confirm_step();
    ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("idle"); }));
    const auto shown = message_box::take_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "AI Unavailable");
    EXPECT_TRUE(shown[0].text.startsWith("AI refinement is unavailable right now"));
    EXPECT_EQ(confirmed.count(), 0);
    // Unlike a failed recognition, a failed refinement keeps the text, so the user can press
    // Confirm again without repeating the words.
    EXPECT_EQ(box(), "Snack time");
    EXPECT_TRUE(panel->confirm_btn->isEnabled());
    EXPECT_EQ(panel->confirm_btn->text(), "[Enter] Confirm");
    EXPECT_FALSE(panel->transcript_text->isReadOnly());
}

TEST_F(CaptureTest, ReadOnlyHistoryRefusesActionsButNavigates) {
    make("append");
    select_item(u("Classroom Highlights"));
    type_text(u("Some text"));
    // Switched on with text already in the box, so there is something that a wrongly accepted
    // Escape, Backspace or clear would visibly remove.
    panel->set_history_read_only(true);
    press_space();
    release_space();
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Escape);
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Backspace);
    // The methods are called directly as well, since a refusal placed only in the key handling or
    // in disabled buttons would miss these paths.
    panel->toggle_recording();
    panel->confirm_step();
    panel->clear_transcript();
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    EXPECT_EQ(recorder->starts.load(), 0);
    EXPECT_EQ(refiner.count(), 0u);
    EXPECT_EQ(box(), "Some text");
    EXPECT_TRUE(message_box::take_shown().empty());

    // Right at the end of the read-only box goes to the next step, with the flash.
    QTextCursor cursor = panel->transcript_text->textCursor();
    // The position matters: Right leaves the step from the end of the text, where the cursor has
    // nowhere further to go.
    cursor.movePosition(QTextCursor::End);
    panel->transcript_text->setTextCursor(cursor);
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Right);
    ASSERT_TRUE(eventually([&] {
        return test::plain_label_text(panel->step_title_label).contains("Today's Activities");
    }));
}

TEST_F(CaptureTest, RefinementResultGoesToTheFieldWhereConfirmWasPressed) {
    make();
    select_item(u("Classroom Highlights"));
    refiner.gated = true;
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    type_text(u("Painting"));
    panel->confirm_step();
    EXPECT_EQ(panel->ui_state(), "refining");
    EXPECT_TRUE(panel->is_busy());
    panel->next_step();  // the teacher moves on
    EXPECT_NE(test::plain_label_text(panel->step_title_label).indexOf("Today's Activities"), -1);
    // The state describes the step now shown, so it turns idle although the first refinement is
    // still running. is_busy is the check that covers work in the background.
    EXPECT_EQ(panel->ui_state(), "idle");
    refiner.gate.release();
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }));
    // The target is fixed when Confirm is pressed. Taken from the step on display when the answer
    // arrives, it would have been the today_activities field.
    EXPECT_EQ(confirmed.at(0).at(0).toString(), "common.classroom_highlights");
    ASSERT_TRUE(eventually([&] { return !panel->is_busy(); }));
}

TEST_F(CaptureTest, CleanupStopsWorkersAndTheRecorder) {
    make();
    select_item(u("Classroom Highlights"));
    refiner.gated = true;
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    type_text(u("Painting"));
    panel->confirm_step();
    ASSERT_TRUE(panel->is_busy());
    QElapsedTimer timer;
    timer.start();
    panel->cleanup(true);
    // The refiner is still blocked at this point, so cleanup cannot wait for it without limit. The
    // bound shows that it gives up and returns while the worker is running.
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_TRUE(panel->is_disposed());
    EXPECT_EQ(recorder->cleanups.load(), 1);
    EXPECT_TRUE(recorder->terminated.load());
    refiner.gate.release();  // the worker ends later: its result is ignored
    // Leaves time for the released worker to deliver its answer, so the zero count below shows
    // that it was ignored and not merely late.
    QTest::qWait(200);
    EXPECT_EQ(confirmed.count(), 0);
}

TEST_F(CaptureTest, ShortcutsOfTheShownPanel) {
    make();
    panel->resize(420, 760);
    panel->show();
    panel->activateWindow();
    // QTest key events and shortcuts depend on focus, which a widget gets only in an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    select_item(u("Classroom Highlights"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    QSignalSpy undo(panel.get(), &GuidedWizardPanel::refinement_undo_requested);

    // Left in the editable box moves the text cursor and stays on the step.
    type_text(u("ab"));
    QTest::keyClick(panel->transcript_text, Qt::Key_Left);
    QTest::qWait(250);
    // The cursor stood at 2 after "ab" and Left moved it to 1. The wait before this gives a
    // delayed step change time to show in the title.
    EXPECT_EQ(panel->transcript_text->textCursor().position(), 1);
    EXPECT_TRUE(test::plain_label_text(panel->step_title_label).contains("Classroom Highlights"));

    // Enter in the box confirms; Backspace on the panel undoes.
    QTest::keyClick(panel->transcript_text, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }));
    // Takes the focus out of the box, so that Backspace arrives at the panel itself.
    panel->setFocus();
    QTest::keyClick(panel.get(), Qt::Key_Backspace);
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(box(), "ab");

    // Right on the panel flashes Next Step and goes there.
    panel->setFocus();
    QTest::keyClick(panel.get(), Qt::Key_Right);
    ASSERT_TRUE(eventually([&] {
        return test::plain_label_text(panel->step_title_label).contains("Today's Activities");
    }));
    // A real Space hold on the panel: one take.
    recorder->script(u("Story time."));
    // Press and release are sent separately because the take must already be running in between;
    // keyClick would leave no moment to check that.
    QTest::keyPress(panel.get(), Qt::Key_Space);
    EXPECT_EQ(panel->ui_state(), "recording");
    QTest::keyRelease(panel.get(), Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return box() == u("Story time."); }));
    EXPECT_EQ(recorder->starts.load(), 1);
}

// ---- keys after mouse use, overlapping refinements, stale results, read-only takes ----------

TEST_F(CaptureTest, SpaceAndUndoKeysWorkAfterClickingTheActionButtons) {
    make();
    // The panel beside an editor field, as in the main window.
    host = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(host.get());
    // Adding the panel to the layout makes host its Qt parent while the fixture's unique_ptr still
    // owns it, so the panel has to be destroyed before host.
    row->addWidget(panel.get());
    auto* editor = new QLineEdit(u("editor text"), host.get());
    row->addWidget(editor);
    host->resize(900, 760);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    select_item(u("Classroom Highlights"));
    panel->setFocus();
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    QSignalSpy undo(panel.get(), &GuidedWizardPanel::refinement_undo_requested);
    // Asked anew for every key, because clicking, disabling or hiding a button can move the focus.
    // The keys thus go where a real keyboard would send them.
    auto focused = [] { return QApplication::focusWidget(); };

    // A take started with the mouse is held and ended with Space like any other.
    recorder->script(u("First take."));
    QTest::mouseClick(panel->record_btn, Qt::LeftButton);
    ASSERT_EQ(panel->ui_state(), "recording");
    ASSERT_NE(focused(), nullptr);
    QTest::keyPress(focused(), Qt::Key_Space);
    // A press during a take that the mouse started does not start a second one. The panel takes
    // over the running take, so the release that follows ends it.
    EXPECT_TRUE(panel->space_pressed());
    QTest::keyRelease(focused(), Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return box() == u("First take."); }));

    // The next hold starts at the press, not on release, and types no blank.
    recorder->script(u("Second take."));
    ASSERT_NE(focused(), nullptr);
    QTest::keyPress(focused(), Qt::Key_Space);
    EXPECT_EQ(panel->ui_state(), "recording");
    QTest::keyRelease(focused(), Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return box() == u("Second take."); }));
    // One start from the click and one from the second press; the Space used to end the first take
    // added none.
    EXPECT_EQ(recorder->starts.load(), 2);

    // Confirm with the mouse; the undo key then undoes instead of editing the editor field.
    QTest::mouseClick(panel->confirm_btn, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }));
    ASSERT_NE(focused(), nullptr);
    QTest::keyClick(focused(), Qt::Key_Backspace);
    EXPECT_EQ(undo.count(), 1);
    // If hiding the confirm button had passed the focus to this field, Backspace would have
    // removed its last letter instead of undoing.
    EXPECT_EQ(editor->text(), "editor text");
    EXPECT_EQ(box(), "Second take.");
}

TEST_F(CaptureTest, AnEarlierResultLeavesAWaitingMergeQuestionOpen) {
    make();
    model.set_field(u("common.today_activities"), u("Existing plan."), u("user"));
    select_item(u("Classroom Highlights"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    refiner.hold(u("Painting"));
    type_text(u("Painting"));
    panel->confirm_step();
    ASSERT_EQ(panel->ui_state(), "refining");
    // Moves to the field that already has content, so confirming "Singing" opens the merge
    // question while "Painting" is still being refined.
    panel->next_step();
    type_text(u("Singing"));

    bool open_after_result = false;
    QString box_after_result;
    auto* poll = new QTimer(panel.get());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        QDialog* dialog = panel->merge_dialog();
        if (!dialog || !dialog->isVisible()) return;
        // Stopped first because the wait below processes events, and another tick would enter this
        // handler again.
        poll->stop();
        refiner.let_go(u("Painting"));  // the first refinement ends while the question waits
        if (!eventually([&] { return confirmed.count() == 1; })) return;
        // Compares the pointer too, so a dialog that was closed and opened afresh would not count
        // as having stayed open.
        open_after_result = panel->merge_dialog() == dialog && dialog->isVisible();
        box_after_result = box();
        if (auto* merge = dialog->findChild<QPushButton*>(u("merge_button"))) merge->click();
    });
    poll->start();
    // Blocks until the handler above has clicked Merge, so everything the handler recorded is
    // ready for the checks that follow.
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);

    EXPECT_TRUE(open_after_result);
    // The result for the first field must not clear the text the user has typed for the second
    // one.
    EXPECT_EQ(box_after_result, "Singing");
    EXPECT_EQ(confirmed.at(0).at(0).toString(), "common.classroom_highlights");
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 2; }));
    EXPECT_EQ(confirmed.at(1).at(0).toString(), "common.today_activities");
    ASSERT_EQ(refiner.count(), 2u);
    EXPECT_EQ(refiner.calls[1].existing, u("Existing plan."));
}

TEST_F(CaptureTest, TwoRefinementsAtOnceAreBothTrackedAndAwaited) {
    make();
    select_item(u("Classroom Highlights"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    refiner.hold(u("Painting"));
    refiner.hold(u("Singing"));
    type_text(u("Painting"));
    panel->confirm_step();
    panel->next_step();
    type_text(u("Singing"));
    panel->confirm_step();
    // Both calls have to be inside the refiner before either is let go, otherwise the two
    // refinements might not overlap at all.
    ASSERT_TRUE(eventually([&] { return refiner.count() == 2; }));

    // The later one ends first: the earlier one still runs.
    refiner.let_go(u("Singing"));
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }));
    EXPECT_EQ(confirmed.at(0).at(0).toString(), "common.today_activities");
    // Fails if the panel remembers only the latest worker: that one has ended, but "Painting" is
    // still waiting.
    EXPECT_TRUE(panel->is_busy());

    // Clean-up waits for it too.
    std::thread releaser([this] {
        // cleanup blocks the test thread, so the permit must come from another one. The delay lets
        // cleanup begin waiting first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        refiner.let_go(u("Painting"));
    });
    panel->cleanup(false);
    releaser.join();
    // Both calls have finished by the time cleanup returns, which shows that it waited for the
    // older worker as well.
    EXPECT_EQ(refiner.finished.load(), 2);
    EXPECT_FALSE(panel->is_busy());
    QTest::qWait(50);
    EXPECT_EQ(confirmed.count(), 1);  // a disposed panel ignores the late result
}

// The report changes under a running refinement while the teacher stays on the step: the
// result finds its child by identity wherever the child is now; only when the child or the
// report is gone is it not stored, and the panel then says so and keeps the words.
TEST_F(CaptureTest, AResultFollowsItsChildAndIsKeptVisibleWhenItsChildIsGone) {
    struct Case {
        const char* name;
        bool individual;
        std::function<void(ReportModel&)> change;
        const char* stored_at;  // "" when it must not be stored
        const char* notice;     // catalogue key of the notice line, "" for none
    };
    const std::vector<Case> cases = {
        {"an earlier child removed", true, [](ReportModel& m) { m.remove_child(0); },
         "children[0].learning_highlights", ""},
        {"the child itself removed", true, [](ReportModel& m) { m.remove_child(1); }, "",
         "dictation_child_removed"},
        {"a later child removed", true, [](ReportModel& m) { m.remove_child(2); },
         "children[1].learning_highlights", ""},
        {"a child added", true, [](ReportModel& m) { m.add_child(u("Dan")); },
         "children[1].learning_highlights", ""},
        {"another version opened", true,
         [](ReportModel& m) { m.restore_snapshot(m.create_snapshot()); }, "",
         "dictation_report_replaced"},
        {"another version opened, common field", false,
         [](ReportModel& m) { m.restore_snapshot(m.create_snapshot()); }, "",
         "dictation_report_replaced"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        model = ReportModel();
        for (const char* name : {"Ann", "Ben", "Cal"}) model.add_child(u(name));
        current = 1;
        make();
        if (tc.individual) {
            panel->level1_list->setCurrentRow(1);
            select_item(u("Learning & Highlights"));
        } else {
            select_item(u("Classroom Highlights"));
        }
        QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
        refiner.hold(u("Built a tower"));
        type_text(u("Built a tower"));
        panel->confirm_step();
        ASSERT_EQ(panel->ui_state(), "refining");
        tc.change(model);
        refiner.let_go(u("Built a tower"));
        ASSERT_TRUE(eventually([&] { return !panel->is_busy(); }));
        QTest::qWait(20);
        const QString stored_at = u(tc.stored_at);
        ASSERT_EQ(confirmed.count(), stored_at.isEmpty() ? 0 : 1);
        EXPECT_NE(panel->ui_state(), "refining");
        if (!stored_at.isEmpty()) {
            EXPECT_EQ(confirmed.at(0).at(0).toString(), stored_at);
            EXPECT_EQ(panel->ui_state(), "undo");
            EXPECT_TRUE(panel->record_notice_label->isHidden());
        } else {
            // Nothing lost silently: the words stay in the box, and the line says why.
            EXPECT_EQ(box(), u("Built a tower"));
            EXPECT_FALSE(panel->record_notice_label->isHidden());
            EXPECT_EQ(
                panel->record_notice_label->text(),
                texts::fill(texts::WIZARD_MESSAGES, tc.notice, {{u("text"), u("Built a tower")}}));
            EXPECT_EQ(panel->ui_state(), "idle");
        }
        panel->cleanup(false);
        panel.reset();
        refiner.holds.clear();
        current = -1;
    }
}

// The teacher keeps moving while the language model works. Each case: Confirm on a field, what
// the teacher does before the answer, where the answer must land, what the box on screen
// holds afterwards, and what Enter, Backspace and Escape do next.
TEST_F(CaptureTest, TimingOfALateResult) {
    struct Case {
        const char* name;
        int child;  // -1: Classroom Highlights (Common); else Learning & Highlights of child
        std::function<void()> meanwhile;  // before the answer is released
        std::function<void()> after;      // after it arrived
        const char* stored_at;            // "" when not stored
        const char* box;                  // the box on screen afterwards
        bool undo_shown;
        const char* notice;            // catalogue key of the notice line, "" for none
        const char* enter_refines;     // what Enter sends to the refiner next, "" for nothing
        const char* backspace_undoes;  // the path Backspace undoes next, "" for nothing
    };
    auto next_step_and_type = [this](const char* text) {
        return [this, text] {
            panel->next_step();
            type_text(u(text));
        };
    };
    auto show_child = [this](int index, const char* text) {
        return [this, index, text] {
            current = index;
            panel->show_child(index);
            if (*text) type_text(u(text));
        };
    };
    const std::vector<Case> cases = {
        {"after moving step",
         -1,
         next_step_and_type("Singing"),
         {},
         "common.classroom_highlights",
         "Singing",
         false,
         "",
         "Singing",
         ""},
        {"after moving child",
         1,
         show_child(2, "Cal words"),
         {},
         "children[1].learning_highlights",
         "Cal words",
         false,
         "",
         "Cal words",
         ""},
        {"during a new take", -1,
         [this] {
             panel->next_step();
             recorder->script(u("Story time."));
             press_space();
         },
         [this] {
             release_space();
             ASSERT_TRUE(eventually([&] { return box() == u("Story time."); }));
         },
         "common.classroom_highlights", "Story time.", false, "", "Story time.", ""},
        {"after removing an earlier child",
         2,
         [this, show_child] {
             model.remove_child(0);
             show_child(1, "")();  // the host shows the same child at its new place
         },
         {},
         "children[1].learning_highlights",
         "",
         true,
         "",
         "Built a tower",
         "children[1].learning_highlights"},
        {"after removing that child",
         1,
         [this, show_child] {
             model.remove_child(1);
             show_child(1, "")();
         },
         {},
         "",
         "",
         false,
         "dictation_child_removed",
         "",
         ""},
        {"after opening another report",
         -1,
         [this] {
             model.restore_snapshot(model.create_snapshot());
             panel->show_first_common_step();
             select_item(u("Classroom Highlights"));  // the same step of the other report
         },
         {},
         "",
         "",
         false,
         "dictation_report_replaced",
         "",
         ""},
        {"a late failure after moving step", -1,
         [this, next_step_and_type] {
             refiner.fail = true;
             next_step_and_type("Singing")();
         },
         [this] { refiner.fail = false; }, "", "Singing", false, "dictation_not_refined", "Singing",
         ""},
        {"an undo on the new step after the late result",
         -1,
         [this] {
             panel->next_step();
             type_text(u("Singing"));
             panel->confirm_step();
             ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("undo"); }));
         },
         {},
         "common.classroom_highlights",
         "",
         true,
         "",
         "Singing",
         "common.today_activities"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        model = ReportModel();
        for (const char* name : {"Ann", "Ben", "Cal"}) model.add_child(u(name));
        current = tc.child;
        make("append");
        if (tc.child >= 0) {
            panel->level1_list->setCurrentRow(1);
            select_item(u("Learning & Highlights"));
        } else {
            select_item(u("Classroom Highlights"));
        }
        QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
        QSignalSpy undone(panel.get(), &GuidedWizardPanel::refinement_undo_requested);
        refiner.hold(u("Built a tower"));
        type_text(u("Built a tower"));
        panel->confirm_step();
        ASSERT_EQ(panel->ui_state(), "refining");
        tc.meanwhile();
        const int confirmed_before = static_cast<int>(confirmed.count());
        refiner.let_go(u("Built a tower"));
        ASSERT_TRUE(eventually([&] { return !panel->capture_session().has_jobs(); }));
        if (tc.after) tc.after();
        ASSERT_FALSE(HasFatalFailure());

        QStringList stored;
        for (int i = confirmed_before; i < confirmed.count(); ++i)
            stored << confirmed.at(i).at(0).toString();
        EXPECT_EQ(stored, *tc.stored_at ? QStringList{u(tc.stored_at)} : QStringList{});
        EXPECT_EQ(box(), u(tc.box));
        EXPECT_EQ(panel->ui_state(), tc.undo_shown ? "undo" : "idle");
        EXPECT_EQ(!panel->undo_btn->isHidden(), tc.undo_shown);
        EXPECT_EQ(!panel->confirm_btn->isHidden(), !tc.undo_shown);
        if (*tc.notice) {
            EXPECT_FALSE(panel->record_notice_label->isHidden());
            EXPECT_EQ(
                panel->record_notice_label->text(),
                texts::fill(texts::WIZARD_MESSAGES, tc.notice, {{u("text"), u("Built a tower")}}));
        } else {
            EXPECT_TRUE(panel->record_notice_label->isHidden());
        }
        // Escape (append mode) would clear exactly when the box holds content.
        EXPECT_EQ(panel->clear_btn->isEnabled(), !u(tc.box).isEmpty() && !tc.undo_shown);

        // Backspace in the Items list.
        send_key(panel->level2_list, QEvent::KeyPress, Qt::Key_Backspace);
        if (*tc.backspace_undoes) {
            ASSERT_EQ(undone.count(), 1);
            EXPECT_EQ(undone.at(0).at(0).toString(), u(tc.backspace_undoes));
            EXPECT_EQ(panel->ui_state(), "idle");
            EXPECT_FALSE(panel->confirm_btn->isHidden());
        } else {
            EXPECT_EQ(undone.count(), 0);
        }
        // Enter in the box.
        refiner.holds.clear();
        const size_t calls_before = refiner.count();
        send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
        if (*tc.enter_refines) {
            ASSERT_TRUE(eventually([&] { return refiner.count() == calls_before + 1; }));
            EXPECT_EQ(refiner.calls.back().transcript, u(tc.enter_refines));
        } else {
            QTest::qWait(30);
            EXPECT_EQ(refiner.count(), calls_before);
        }
        ASSERT_TRUE(eventually([&] { return !panel->is_busy(); }));
        message_box::take_shown();
        panel->cleanup(false);
        panel.reset();
        current = -1;
    }
}

TEST_F(CaptureTest, ATakeStartedBeforeReadOnlyCanStillBeStopped) {
    for (const bool by_space : {false, true}) {
        SCOPED_TRACE(by_space ? "Space" : "record button");
        make();
        select_item(u("Classroom Highlights"));
        type_text(u("typed before"));
        recorder->script(u("Late words."));
        // In overwrite mode the start already empties the box, so "typed before" is gone before
        // the history becomes read-only.
        panel->toggle_recording();
        ASSERT_EQ(panel->ui_state(), "recording");
        panel->set_history_read_only(true);
        // Stays enabled while the take runs, because otherwise it could not be ended with the
        // mouse. After the take it is disabled like the other actions.
        EXPECT_TRUE(panel->record_btn->isEnabled());
        if (by_space) {
            // The take was started without the key, so this press takes it over and the release
            // then ends it.
            press_space();
            release_space();
        } else {
            QTest::mouseClick(panel->record_btn, Qt::LeftButton);
        }
        ASSERT_TRUE(eventually([&] { return panel->ui_state() == u("idle"); }));
        EXPECT_FALSE(panel->is_busy());
        EXPECT_EQ(box(), "");  // overwrite mode emptied it at the start; nothing lands
        // The recognised words are thrown away, and one warning tells the user why nothing
        // appeared.
        const auto shown = message_box::take_shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Warning");
        EXPECT_EQ(shown[0].text,
                  "The current history version is read-only and cannot be edited, saved, or "
                  "uploaded.");
        EXPECT_FALSE(panel->record_btn->isEnabled());
        EXPECT_TRUE(panel->transcript_text->isReadOnly());
        panel->cleanup(false);
        panel.reset();
    }
}

TEST_F(CaptureTest, RefinementContextIsTheConfirmedChildsAsCopiedAtConfirm) {
    model.set_field(u("common.report_date"), u("2026-03-02"));
    model.set_field(u("common.class_name"), u("Sunflowers"));
    model.add_child(u("Ann"), QString(), u("female"));
    model.add_child(u(" Ben "), QString(), u("male"));
    // A child without a name, put in the middle to show that the roster skips it without
    // disturbing the order of the others.
    model.add_child(u(""));
    model.add_child(u("Cal"), QString(), u("unknown"));
    current = 1;
    make();
    panel->level1_list->setCurrentRow(1);
    select_item(u("Learning & Highlights"));
    refiner.gated = true;
    type_text(u("Counted blocks"));
    panel->confirm_step();
    // The refiner is still waiting here. A context that shared data with the model, or was built
    // later, would carry "Changed" instead of " Ben ".
    model.set_field(u("children[1].child_name"), u("Changed"));  // after Confirm
    refiner.gate.release();
    ASSERT_TRUE(eventually([&] { return !panel->is_busy(); }));
    ASSERT_EQ(refiner.count(), 1u);
    // Refers into the calls vector, so it may be used only until the second refinement adds an
    // entry, which can move the elements.
    const Json& context = refiner.calls[0].context;
    EXPECT_EQ(context["child_name"], " Ben ");
    EXPECT_EQ(context["child_gender"], "male");
    EXPECT_EQ(context["date"], "2026-03-02");
    EXPECT_EQ(context["class_name"], "Sunflowers");
    // The roster trims names and leaves out blank ones, so " Ben " becomes "Ben" here, while
    // child_name above keeps the name as it was entered.
    EXPECT_EQ(context["children_roster"], Json::array({"Ann", "Ben", "Cal"}));
    // Keyed by the same trimmed names as the roster. A gender of "unknown" is passed on as "auto",
    // and the nameless child has no entry.
    EXPECT_EQ(context["children_gender"],
              Json({{"Ann", "female"}, {"Ben", "male"}, {"Cal", "auto"}}));
    EXPECT_EQ(context["teachers_roster"], Json::array());
    EXPECT_EQ(refiner.calls[0].step_id, "learning_highlights");

    // A common step carries no child.
    refiner.gated = false;
    panel->level1_list->setCurrentRow(0);
    select_item(u("Classroom Highlights"));
    type_text(u("Sang songs"));
    panel->confirm_step();
    ASSERT_TRUE(eventually([&] { return refiner.count() == 2 && !panel->is_busy(); }));
    EXPECT_EQ(refiner.calls[1].context["child_name"], "");
    // The key is absent, not empty, for a common step, whereas child_name is present with an empty
    // value.
    EXPECT_FALSE(refiner.calls[1].context.contains("child_gender"));
}

// ---- the real refiner against the loopback stand-in ------------------------------------------

TEST_F(CaptureTest, EndToEndTypedTranscriptIsRefinedByTheService) {
    test::DevserverProcess server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    // Both variables are set before the panel is built and removed at the end, because the
    // environment belongs to the whole process and later tests would otherwise see them.
    qputenv("OPENAI_BASE_URL", server.openai_base_url().toUtf8());
    qputenv("OPENAI_API_KEY", "sk-test-wizard");
    ASSERT_TRUE(server.queue(
        {{"method", "POST"},
         {"path", "/v1/chat/completions"},
         {"chat_content",
          {{"format", "paragraph"}, {"text", "The children shared toys on the slide."}}}}));
    // Passing false leaves the refine hook empty, so the request really goes out over HTTP to the
    // local server, which answers with the reply queued above.
    make("overwrite", false);
    select_item(u("Classroom Highlights"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    type_text(u("孩子们在滑梯上分享玩具"));
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    // Allows 20 seconds, since this is a real request with its own start-up cost and not a
    // scripted answer.
    ASSERT_TRUE(eventually([&] { return confirmed.count() == 1; }, 20000));
    EXPECT_EQ(confirmed.at(0).at(0).toString(), "common.classroom_highlights");
    EXPECT_EQ(confirmed.at(0).at(1).toString(), "The children shared toys on the slide.");
    const Json requests = server.received(u("POST"), u("/v1/chat/completions"));
    ASSERT_EQ(requests.size(), 1u);
    // The second message carries what the user typed. Finding the Chinese text there shows that it
    // survived the JSON encoding unchanged.
    EXPECT_NE(requests[0]["json"]["messages"][1]["content"].get<std::string>().find(
                  "孩子们在滑梯上分享玩具"),
              std::string::npos);
    qunsetenv("OPENAI_BASE_URL");
    qunsetenv("OPENAI_API_KEY");
}

}  // namespace

// The line "Unable to start recording..." belongs to the take that could not start: it ends
// when the teacher moves to another step or child, the account changes (the guide goes back
// to its first step), or text is confirmed.
TEST_F(CaptureTest, TheRecordingNoticeEndsWithTheStepChildAccountOrConfirmedText) {
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    const std::vector<Case> cases = {
        {"another step", [this] { panel->next_step(); }},
        {"another child",
         [this] {
             current = 1;
             panel->show_child(1);
         }},
        {"another account", [this] { panel->show_first_common_step(); }},
        {"typed text confirmed",
         [this] {
             type_text(u("Typed instead."));
             panel->confirm_step();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = ReportModel();
        for (const char* name : {"Ann", "Ben"}) model.add_child(u(name));
        current = 0;
        make();
        panel->level1_list->setCurrentRow(1);
        select_item(u("Learning & Highlights"));
        recorder->fails_after_start = true;
        recorder->failure = u("no default input device");
        press_space();
        ASSERT_TRUE(eventually([&] { return !panel->record_notice_label->isHidden(); }, 2000));
        release_space();
        QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
        ASSERT_FALSE(panel->record_notice_label->isHidden());
        c.action();
        EXPECT_TRUE(panel->record_notice_label->isHidden());
        ASSERT_TRUE(eventually([&] { return !panel->is_busy(); }));
        message_box::take_shown();
        panel->cleanup(false);
        panel.reset();
        recorder->fails_after_start = false;
    }
}

// A configured step chosen from options in the editor takes neither voice nor typed text: its
// value stays as chosen whatever the teacher presses in the guide.
TEST_F(CaptureTest, ASelectStepTakesNoVoiceOrTypedInput) {
    content = test::content_with_extra_step({{"step_id", "mood"},
                                             {"title", "Mood"},
                                             {"prompt_text", "How was the mood?"},
                                             {"category", "individual"},
                                             {"input_type", "select"},
                                             {"options", {"10", "20"}}});
    model.add_child(u("Ann"));
    model.set_field(u("children[0].mood"), u("10"), u("user"));
    current = 0;
    make("append");
    panel->level1_list->setCurrentRow(1);
    select_item(u("Mood"));
    QSignalSpy confirmed(panel.get(), &GuidedWizardPanel::step_confirmed);
    EXPECT_FALSE(panel->record_btn->isEnabled());
    EXPECT_TRUE(panel->transcript_text->isReadOnly());
    EXPECT_EQ(box(), texts::fill(texts::WIZARD_MESSAGES, "notice_voice_disabled_with_value",
                                 {{u("value"), u("10")}}));
    EXPECT_FALSE(panel->confirm_btn->isEnabled());
    EXPECT_FALSE(panel->clear_btn->isEnabled());
    press_space();
    release_space();
    send_key(panel->transcript_text, QEvent::KeyPress, Qt::Key_Return);
    panel->confirm_step();
    QTest::qWait(GuidedWizardPanel::SPACE_RELEASE_DEFER_MS * 2);
    EXPECT_EQ(recorder->starts.load(), 0);
    EXPECT_EQ(refiner.count(), 0u);
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_TRUE(message_box::take_shown().empty());
    EXPECT_EQ(model.get_field(u("children[0].mood")), Json("10"));
    EXPECT_EQ(panel->ui_state(), "idle");
}

// A step without voice input shows the value of its field whenever the field has one, also
// when the value arrives after the step was shown and the host emptied the box meanwhile.
TEST_F(CaptureTest, AFixedStepShowsItsValueWhateverTheOrderOfEvents) {
    make();
    ASSERT_TRUE(test::plain_label_text(panel->step_title_label).contains("Report Date"));
    panel->transcript_text->clear();  // the host before it applies a signed-in teacher's report
    model.set_field(u("common.report_date"), u("2027-01-04"), u("user"));
    const QString expected = texts::fill(texts::WIZARD_MESSAGES, "notice_voice_disabled_with_value",
                                         {{u("value"), u("2027-01-04")}});
    EXPECT_TRUE(eventually([&] { return box() == expected; }, 2000)) << box().toStdString();
    EXPECT_TRUE(panel->transcript_text->isReadOnly());
}
