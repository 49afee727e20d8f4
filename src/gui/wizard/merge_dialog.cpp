/*
 * Asks how to write into a filled field and returns the answer from a nested event loop. The
 * buttons and the finished signal feed _finish, which records the first decision in the shared
 * Wait and quits the loop that ask() runs. Merge sets _locked, which blocks closing, so
 * close_after_merge() and abandon() must clear it before they call close().
 */
#include "gui/wizard/merge_dialog.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "utils/texts.h"

namespace wh {

// The choice outlives ask(): a dialog closed by Overwrite or Cancel deletes itself while the
// local event loop still runs.
struct MergeDialog::Wait {
    Choice choice = Choice::Cancel;
    bool decided = false;
    // Becomes null when the loop is destroyed, so a late decision cannot reach a dead loop.
    QPointer<QEventLoop> loop;
};

namespace {

QString message(const char* key) {
    return texts::get(texts::WIZARD_MESSAGES, key);
}

}  // namespace

MergeDialog::MergeDialog(const QString& field_title, QWidget* parent)
    : QDialog(parent), _wait(std::make_shared<Wait>()) {
    // Closing deletes the dialog, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(message("overwrite_confirm_title"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* body = new QLabel(
        message("overwrite_confirm_body").replace(QStringLiteral("{field_title}"), field_title),
        this);
    body->setWordWrap(true);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(this);
    _merge = buttons->addButton(message("overwrite_btn_merge"), QDialogButtonBox::AcceptRole);
    _overwrite =
        buttons->addButton(message("overwrite_btn_overwrite"), QDialogButtonBox::AcceptRole);
    _cancel = buttons->addButton(message("overwrite_btn_cancel"), QDialogButtonBox::RejectRole);
    _merge->setDefault(true);
    _merge->setObjectName(QStringLiteral("merge_button"));
    _overwrite->setObjectName(QStringLiteral("overwrite_button"));
    _cancel->setObjectName(QStringLiteral("cancel_button"));
    layout->addWidget(buttons);

    connect(_merge, &QPushButton::clicked, this, [this] {
        // Locked before the wait ends, so is_merging() already holds when ask() returns Merge.
        _locked = true;
        for (QPushButton* b : {_merge, _overwrite, _cancel}) b->setEnabled(false);
        _merge->setText(texts::get(texts::LABELS, "wizard_merging"));
        _finish(Choice::Merge);
    });
    connect(_overwrite, &QPushButton::clicked, this, [this] {
        // Must come before close(): closing leads to the finished signal, whose handler reports
        // Cancel, and only the first decision counts.
        _finish(Choice::Overwrite);
        close();
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(this, &QDialog::finished, this, [this] { _finish(Choice::Cancel); });
}

MergeDialog::Choice MergeDialog::ask() {
    const std::shared_ptr<Wait> wait = _wait;
    QEventLoop loop;
    wait->loop = &loop;
    // A dialog destroyed while waiting (its parent went away) counts as Cancel.
    connect(this, &QObject::destroyed, &loop, [wait] {
        if (!wait->decided) wait->decided = true;
        if (wait->loop) wait->loop->quit();
    });
    show();
    // A choice made before this point skips the loop, because a quit() sent before exec() would
    // have no effect.
    if (!wait->decided) loop.exec();
    wait->loop = nullptr;
    return wait->choice;
}

bool MergeDialog::is_waiting() const {
    return !_wait->decided && isVisible();
}

void MergeDialog::close_after_merge() {
    _locked = false;
    close();
}

// After Merge the wait is already decided, so _finish changes nothing and only the closing takes
// effect.
void MergeDialog::abandon() {
    _locked = false;
    _finish(Choice::Cancel);
    close();
}

void MergeDialog::_finish(Choice choice) {
    if (_wait->decided) return;
    _wait->decided = true;
    _wait->choice = choice;
    if (_wait->loop) _wait->loop->quit();
}

void MergeDialog::reject() {
    if (!_locked) QDialog::reject();
}

void MergeDialog::closeEvent(QCloseEvent* event) {
    if (_locked) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace wh
