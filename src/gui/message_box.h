#pragma once
// Every message box and modal question of the application goes through here, so tests can
// answer them without a blocking dialog: in test mode each box is built but not shown, and is
// recorded and answered from a queue (or with its default answer when the queue is empty).
//
// Boxes often carry text from outside (a service's error, a file name, an exception): every
// text of every box is shown as plain text, never read as markup.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

namespace wh::message_box {

enum class Icon { NoIcon, Information, Warning, Critical, Question };

// A box as the teacher would see it.
struct Shown {
    Icon icon = Icon::NoIcon;
    QString title;
    QString text;
    QStringList buttons;  // captions of custom buttons; empty for standard-button boxes
    QString kind;         // "message", "choice" or "text"
    QString informative;  // the box's informative (secondary) text, if any
    // How the built box renders its texts: the least safe format among its text labels
    // (Qt::PlainText when every one of them shows its text literally).
    Qt::TextFormat text_format = Qt::AutoText;
};

// Standard-button box; returns the button pressed (`escape` when the box is closed).
QMessageBox::StandardButton show(
    QWidget* parent, Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton default_button = QMessageBox::NoButton);
void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
// Yes/No (or other standard buttons) question.
QMessageBox::StandardButton question(
    QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
    QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// Box with custom buttons in the given order; returns the index of the button pressed, or
// `escape_index` when the box is closed without one. `informative_text`, when given, is shown
// below the main text.
int choose(QWidget* parent, Icon icon, const QString& title, const QString& text,
           const QStringList& buttons, int default_index = 0, int escape_index = -1,
           const QString& informative_text = QString());

// One-line text input; absent when cancelled.
std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial = QString());

// ---- test hooks ----
// The answer to the next box: a standard button, the index of a custom button, or the
// text typed into an input box (absent: cancelled).
struct Answer {
    Answer(QMessageBox::StandardButton b) : button(b) {}
    Answer(int i) : index(i) {}
    Answer(std::optional<QString> t) : text(std::move(t)), has_text(true) {}
    Answer(const char* t) : text(QString::fromUtf8(t)), has_text(true) {}
    std::optional<QMessageBox::StandardButton> button;
    std::optional<int> index;
    std::optional<QString> text;
    bool has_text = false;
};
void set_test_mode(bool on);
bool test_mode();
void queue_answer(Answer answer);
// Boxes shown since the last call, oldest first; clears the record.
std::vector<Shown> take_shown();
// Boxes shown so far (kept).
const std::vector<Shown>& shown();
void reset();

}  // namespace wh::message_box
