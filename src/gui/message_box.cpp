#include "gui/message_box.h"

#include <QInputDialog>
#include <QPushButton>

namespace wh::message_box {
namespace {

struct TestState {
    bool on = false;
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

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

std::optional<Answer> next_answer() {
    auto& s = state();
    if (s.answers.empty()) return std::nullopt;
    std::optional<Answer> a(std::move(s.answers.front()));
    s.answers.pop_front();
    return a;
}

QMessageBox::StandardButton escape_of(QMessageBox::StandardButtons buttons) {
    for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close, QMessageBox::Ok}) {
        if (buttons.testFlag(b)) return b;
    }
    return QMessageBox::NoButton;
}

}  // namespace

QMessageBox::StandardButton show(QWidget* parent, Icon icon, const QString& title,
                                 const QString& text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton default_button) {
    if (state().on) {
        state().shown.push_back({icon, title, text, {}, QStringLiteral("message"), {}});
        if (auto a = next_answer()) {
            if (a->button) return *a->button;
        }
        if (default_button != QMessageBox::NoButton) return default_button;
        return escape_of(buttons);
    }
    QMessageBox box(to_qt(icon), title, text, buttons, parent);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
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
    if (state().on) {
        state().shown.push_back(
            {icon, title, text, buttons, QStringLiteral("choice"), informative_text});
        if (auto a = next_answer()) {
            if (a->index) return *a->index;
        }
        return escape_index;
    }
    QMessageBox box(to_qt(icon), title, text, QMessageBox::NoButton, parent);
    if (!informative_text.isEmpty()) box.setInformativeText(informative_text);
    std::vector<QPushButton*> pushed;
    for (const QString& caption : buttons)
        pushed.push_back(box.addButton(caption, QMessageBox::ActionRole));
    if (default_index >= 0 && default_index < static_cast<int>(pushed.size()))
        box.setDefaultButton(pushed[static_cast<size_t>(default_index)]);
    if (escape_index >= 0 && escape_index < static_cast<int>(pushed.size()))
        box.setEscapeButton(pushed[static_cast<size_t>(escape_index)]);
    box.exec();
    for (size_t i = 0; i < pushed.size(); ++i) {
        if (box.clickedButton() == pushed[i]) return static_cast<int>(i);
    }
    return escape_index;
}

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial) {
    if (state().on) {
        state().shown.push_back({Icon::NoIcon, title, label, {}, QStringLiteral("text"), {}});
        if (auto a = next_answer()) {
            if (a->has_text) return a->text;
        }
        return std::nullopt;
    }
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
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
    std::vector<Shown> out;
    out.swap(state().shown);
    return out;
}

const std::vector<Shown>& shown() {
    return state().shown;
}

void reset() {
    state().answers.clear();
    state().shown.clear();
}

}  // namespace wh::message_box
