#pragma once
// The question asked when Confirm would write into a field that already holds text: Merge,
// Overwrite or Cancel. It is shown without blocking the application while the confirmation
// waits in a local event loop. Merge leaves it open, disabled, with "Merging..." until the
// refinement's result closes it; Escape and the close button count as Cancel while it waits
// and are refused while it merges.
#include <QDialog>
#include <QPointer>
#include <memory>

class QEventLoop;
class QPushButton;

namespace wh {

class MergeDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Choice { Cancel, Merge, Overwrite };

    // `field_title` fills the body text. The dialog deletes itself once closed.
    MergeDialog(const QString& field_title, QWidget* parent);

    // Shows the dialog and waits for the choice. The dialog may be gone when this returns
    // (Overwrite, Cancel); after Merge it stays open until close_after_merge().
    Choice ask();
    // Shown and still waiting for the teacher's choice.
    bool is_waiting() const;
    // Merge was chosen; the dialog stays open until the result arrives.
    bool is_merging() const { return _locked; }
    // Closes the dialog of a finished merge.
    void close_after_merge();
    // Ends the wait as Cancel and closes the dialog (the panel is going away).
    void abandon();

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Wait;
    void _finish(Choice choice);

    std::shared_ptr<Wait> _wait;
    bool _locked = false;
    QPushButton* _merge = nullptr;
    QPushButton* _overwrite = nullptr;
    QPushButton* _cancel = nullptr;
};

}  // namespace wh
