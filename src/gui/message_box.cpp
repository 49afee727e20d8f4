/*
 * Builds the application's modal boxes and input dialog, turns their labels to plain text, and
 * then either runs them or, in test mode, records them and takes a queued answer. show, choose and
 * get_text do the work, and the other box functions pass through show. The switch, the answer
 * queue and the record live in one state object shared by the whole process, so tests must reset
 * it between cases. Texts have to be set before the labels are made plain, and the record is made
 * after that, because it reads the format from the finished labels.
 */
#include "gui/message_box.h"

#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

namespace wh::message_box {
namespace {

struct TestState {
    bool on = false;
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

// The state is built on first use and lives until the program ends, so it is ready however early a
// box or a test hook is called.
TestState& state() {
    static TestState s;
    return s;
}

QMessageBox::Icon to_qt(Icon icon) {
    switch (icon) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Critical:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::NoIcon:
            break;
    }
    return QMessageBox::NoIcon;
}

// Takes the oldest answer off the queue. The caller uses it up even when its kind does not fit the
// box.
std::optional<Answer> next_answer() {
    auto& s = state();
    if (s.answers.empty()) return std::nullopt;
    std::optional<Answer> a(std::move(s.answers.front()));
    s.answers.pop_front();
    return a;
}

// Every text label of a built box shows its text literally: a service's error carrying
// "<img src=...>" or a link must appear as those characters, never as a picture or a link.
void _show_texts_plain(QWidget& box) {
    // The labels are found by searching the built box, so this must run after the main and the
    // informative text are set; a label added later would keep its own format.
    if (auto* message = qobject_cast<QMessageBox*>(&box)) message->setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

// The least safe format among the box's text labels.
Qt::TextFormat _rendered_format(const QWidget& box) {
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // the icon
        // The first label with text that is not plain decides the result: a plain title label
        // followed by an AutoText label gives AutoText.
        if (label->textFormat() != Qt::PlainText) return label->textFormat();
    }
    return Qt::PlainText;
}

void _record(Shown shown, const QWidget& box) {
    shown.text_format = _rendered_format(box);
    state().shown.push_back(std::move(shown));
}

QMessageBox::StandardButton escape_of(QMessageBox::StandardButtons buttons) {
    // The order is the preference: Yes|No gives No, Ok alone gives Ok, and Yes alone gives
    // NoButton because it is not in the list.
    for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close, QMessageBox::Ok}) {
        if (buttons.testFlag(b)) return b;
    }
    return QMessageBox::NoButton;
}

}  // namespace

QMessageBox::StandardButton show(QWidget* parent, Icon icon, const QString& title,
                                 const QString& text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton default_button) {
    QMessageBox box(to_qt(icon), title, text, buttons, parent);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    _show_texts_plain(box);
    if (state().on) {
        _record({icon, title, text, {}, QStringLiteral("message"), {}}, box);
        // A queued button wins, then the default button, then the escape button. An answer of
        // another kind, such as an index, is consumed and the fallback applies: Yes|No without a
        // default then returns No.
        if (auto a = next_answer()) {
            if (a->button) return *a->button;
        }
        if (default_button != QMessageBox::NoButton) return default_button;
        return escape_of(buttons);
    }
    const int result = box.exec();
    return static_cast<QMessageBox::StandardButton>(result);
}

void information(QWidget* parent, const QString& title, const QString& text) {
    show(parent, Icon::Information, title, text);
}
void warning(QWidget* parent, const QString& title, const QString& text) {
    show(parent, Icon::Warning, title, text);
}
void critical(QWidget* parent, const QString& title, const QString& text) {
    show(parent, Icon::Critical, title, text);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    return show(parent, Icon::Question, title, text, buttons, default_button);
}

int choose(QWidget* parent, Icon icon, const QString& title, const QString& text,
           const QStringList& buttons, int default_index, int escape_index,
           const QString& informative_text) {
    QMessageBox box(to_qt(icon), title, text, QMessageBox::NoButton, parent);
    if (!informative_text.isEmpty()) box.setInformativeText(informative_text);
    // Kept in caption order, so a position in this vector is the index that the caller gets back.
    std::vector<QPushButton*> pushed;
    for (const QString& caption : buttons)
        pushed.push_back(box.addButton(caption, QMessageBox::ActionRole));
    // An index outside the captions, such as the escape default of -1, leaves the choice to Qt.
    if (default_index >= 0 && default_index < static_cast<int>(pushed.size()))
        box.setDefaultButton(pushed[static_cast<size_t>(default_index)]);
    if (escape_index >= 0 && escape_index < static_cast<int>(pushed.size()))
        box.setEscapeButton(pushed[static_cast<size_t>(escape_index)]);
    _show_texts_plain(box);
    if (state().on) {
        _record({icon, title, text, buttons, QStringLiteral("choice"), informative_text}, box);
        if (auto a = next_answer()) {
            if (a->index) return *a->index;
        }
        // Without a usable answer the box counts as closed; default_index plays no part here,
        // unlike the default button in show.
        return escape_index;
    }
    // The value returned by exec does not identify a custom button, so the pressed one is found by
    // comparing pointers.
    box.exec();
    for (size_t i = 0; i < pushed.size(); ++i) {
        if (box.clickedButton() == pushed[i]) return static_cast<int>(i);
    }
    return escape_index;
}

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(label);
    dialog.setTextValue(initial);
    _show_texts_plain(dialog);
    if (state().on) {
        _record({Icon::NoIcon, title, label, {}, QStringLiteral("text"), {}}, dialog);
        if (auto a = next_answer()) {
            // has_text tells a text answer from a button or an index. A text answer holding no
            // string stands for Cancel, while an empty string is a valid input.
            if (a->has_text) return a->text;
        }
        return std::nullopt;
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

void set_test_mode(bool on) {
    state().on = on;
}
bool test_mode() {
    return state().on;
}
void queue_answer(Answer answer) {
    state().answers.push_back(std::move(answer));
}

std::vector<Shown> take_shown() {
    // The swap leaves the stored record empty, so the next call returns just the boxes that came
    // later.
    std::vector<Shown> out;
    out.swap(state().shown);
    return out;
}

const std::vector<Shown>& shown() {
    return state().shown;
}

// Clears answers and record but leaves test mode as it is.
void reset() {
    state().answers.clear();
    state().shown.clear();
}

}  // namespace wh::message_box
