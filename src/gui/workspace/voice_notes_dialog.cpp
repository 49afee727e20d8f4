/*
 * Shows the given text in a read-only box, where it can be selected and copied but not edited,
 * above a Close button that ends the dialog as accepted.
 */
#include "gui/workspace/voice_notes_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wh {

VoiceNotesDialog::VoiceNotesDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("recovered_voice_notes_dialog"));
    setWindowTitle(QStringLiteral("Recovered voice notes · not published"));
    resize(650, 400);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("Copy the notes you need into the matching report field or voice editor."),
        this);
    label->setWordWrap(true);
    auto* box = new QPlainTextEdit(this);
    box->setReadOnly(true);
    box->setPlainText(text);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(label);
    // Stretch 1 gives this box the extra height when the dialog grows; the other two rows have
    // stretch 0.
    layout->addWidget(box, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
}

}  // namespace wh
