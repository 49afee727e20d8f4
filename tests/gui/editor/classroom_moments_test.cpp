// The classroom moments block of the editor driven as the teacher does: files come through the
// upload picker (a stand-in for the file dialog), the buttons and the selection act on the list,
// the model follows, and the thumbnail strip shows the readable pictures, decoded once.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "../panel_test_support.h"
#include "gui/report_editor_panel.h"
#include "media_test_images.h"
#include "models/report_model.h"

using namespace wh;

namespace {

// Runs a real panel over a real model. Each test acts through upload(), a button or a panel
// method, then reads the result back from three sides: stored() for the model, listed() for the
// list widget and strip_paths() for the thumbnails. Keeping the three apart shows when one falls
// out of step with the others.
class ClassroomMomentsTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    test::MessageBoxTestMode boxes;
    QTemporaryDir media;
    ReportModel model;
    std::unique_ptr<StepManager> steps;
    // Takes raw pointers to the model and the steps, so it is declared after both: members are
    // destroyed in reverse order and the panel goes first.
    std::unique_ptr<ReportEditorPanel> panel;
    QStringList next_pick;  // what the next upload "dialog" returns
    // Counts picker calls, which tells a dialog that returned nothing from one that never opened.
    int picks = 0;

    void SetUp() override {
        const QString path = test::seed_content_config(data);
        steps = std::make_unique<StepManager>(load_steps_from_json(path).steps);
        panel = std::make_unique<ReportEditorPanel>(
            &model, steps.get(), [] { return -1; },
            [this](const QString& name, const QString& id, const QString& gender) {
                return model.add_child(name, id, gender);
            },
            [](int) {}, [](const QString&) {}, [] { return nullptr; },
            [] { return Json::array(); });
        // The lambda reads next_pick when it is called, not when it is installed, so a test sets
        // the files just before the click.
        panel->set_media_file_picker([this](QWidget*) {
            ++picks;
            return next_pick;
        });
    }

    // Only names a path and creates nothing. Native separators match the spelling the panel lists,
    // so results can be compared as plain strings.
    QString media_file(const QString& name) const {
        return QDir::toNativeSeparators(media.filePath(name));
    }
    QString picture(const QString& name, const char* format, QSize size = {300, 200}) const {
        const QString path = media_file(name);
        // EXPECT is needed here because the ASSERT macros return void and cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(
            test::write_image(path, test::two_colour_image(size.width(), size.height()), format));
        return path;
    }
    QString junk(const QString& name) const {
        const QString path = media_file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x00\x01 not media");
        return path;
    }
    void upload(const QStringList& files) {
        next_pick = files;
        panel->classroom_moments_upload_btn->click();
    }
    // Reads the model, not the widget; at() throws when the key is absent, so a lost field fails
    // the test instead of looking like an empty list.
    QStringList stored() const {
        QStringList out;
        for (const Json& item : model.common.at("classroom_moments"))
            out << QString::fromStdString(item.get<std::string>());
        return out;
    }
    bool skipped() const { return model.common.at("classroom_moments_skip").get<bool>(); }
    QStringList listed() const { return test::list_texts(panel->classroom_moments_list); }
    // The path comes from the user role because the strip's items carry no text.
    QStringList strip_paths() const {
        QStringList out;
        QListWidget* strip = panel->classroom_moments_preview_list;
        for (int i = 0; i < strip->count(); ++i)
            out << strip->item(i)->data(Qt::UserRole).toString();
        return out;
    }
    // Marks rows without moving the current row, and each row must exist, since item() returns
    // null beyond the end.
    void select_rows(std::initializer_list<int> rows) {
        panel->classroom_moments_list->clearSelection();
        for (int row : rows) panel->classroom_moments_list->item(row)->setSelected(true);
    }
    // As a click does: only `row` selected, and current.
    void select_only(int row) {
        panel->classroom_moments_list->clearSelection();
        panel->classroom_moments_list->setCurrentRow(row);
    }
    // A running total over the panel's life, so tests compare it before and after a step.
    int decodes() { return panel->classroom_moments_view().thumbnails().decode_count(); }
};

TEST_F(ClassroomMomentsTest, UploadAppendsNormalizedPathsOncePerFile) {
    const QString a = picture("a.png", "PNG");
    const QString b = media_file("b.mp4");
    QSignalSpy edits(panel.get(), &ReportEditorPanel::field_edited);
    QSignalSpy focus(panel.get(), &ReportEditorPanel::field_focused_signal);

    // Cleans up to the same path as `a`, although "sub" is never created. Of {b, messy_a, a} the
    // third entry is therefore a duplicate of the second, and the list ends as b, a in picking
    // order.
    const QString messy_a = media.path() + "/sub/.././/a.png";
    upload({b, messy_a, a});
    EXPECT_EQ(listed(), (QStringList{b, a}));
    EXPECT_EQ(stored(), (QStringList{b, a}));
    EXPECT_TRUE(model.is_dirty("common.classroom_moments"));
    ASSERT_GE(edits.count(), 1);
    EXPECT_EQ(edits.last().at(0).toString(), "common.classroom_moments");
    ASSERT_GE(focus.count(), 1);
    EXPECT_EQ(focus.last().at(0).toString(), "common.classroom_moments");
    EXPECT_FALSE(panel->classroom_moments_list->isHidden());
    EXPECT_FALSE(panel->classroom_moments_preview_list->isHidden());

    // A second pass with only known files, and a cancelled dialog, change nothing.
    edits.clear();
    upload({a, b});
    upload({});
    // Three calls prove that the picker ran both times, so the unchanged list comes from the
    // handling of known files and of an empty answer.
    EXPECT_EQ(picks, 3);
    EXPECT_EQ(listed(), (QStringList{b, a}));
    EXPECT_EQ(edits.count(), 0);
}

TEST_F(ClassroomMomentsTest, SkipOnlyWithAnEmptyListAndUploadClearsIt) {
    EXPECT_TRUE(panel->classroom_moments_skip_btn->isEnabled());
    panel->classroom_moments_skip_btn->click();
    EXPECT_TRUE(skipped());
    // Once the mark is set the button disables itself; uploading stays possible and is the way out
    // of the skipped state.
    EXPECT_FALSE(panel->classroom_moments_skip_btn->isEnabled());
    EXPECT_EQ(panel->classroom_moments_skip_btn->text(), "Skip");
    EXPECT_TRUE(panel->classroom_moments_upload_btn->isEnabled());

    // Entries that arrive while the mark is set stay hidden.
    model.set_field("common.classroom_moments", Json::array({"a.jpg"}), "user", true);
    // The panel is handed the same value the model just received, so both hold a.jpg while the
    // mark is set.
    panel->update_field("common.classroom_moments", Json::array({"a.jpg"}));
    EXPECT_TRUE(panel->classroom_moments_list->isHidden());
    EXPECT_TRUE(panel->classroom_moments_preview_list->isHidden());
    EXPECT_FALSE(panel->classroom_moments_clear_btn->isEnabled());

    // Adding media clears the mark and shows the lists.
    upload({picture("b.png", "PNG")});
    EXPECT_FALSE(skipped());
    // The hidden a.jpg plus the new b.png: hiding the entries did not drop them.
    EXPECT_EQ(listed().size(), 2);
    EXPECT_FALSE(panel->classroom_moments_list->isHidden());
    EXPECT_FALSE(panel->classroom_moments_skip_btn->isEnabled()) << "no skipping with media";
    // A direct call gets past the disabled button and checks the condition inside the method
    // itself.
    panel->toggle_classroom_moments_skip();
    EXPECT_FALSE(skipped());
}

TEST_F(ClassroomMomentsTest, RemoveMoveAndClearKeepTheStoredOrder) {
    // None of these files exists; listing and ordering do not depend on the file being there.
    upload({media_file("1.mp4"), media_file("2.mp4"), media_file("3.mp4"), media_file("4.mp4")});
    const QStringList all = listed();

    // Moves act only on exactly one selected entry, and the model follows each one.
    select_rows({1, 2});
    EXPECT_FALSE(panel->classroom_moments_move_up_btn->isEnabled());
    panel->move_selected_classroom_moments_up();
    panel->move_selected_classroom_moments_down();
    EXPECT_EQ(stored(), all);

    // The first row can only go down. The move turns 1,2,3,4 into 2,1,3,4 and the current row
    // follows the entry to 1, so repeated clicks keep moving the same one.
    select_only(0);
    EXPECT_FALSE(panel->classroom_moments_move_up_btn->isEnabled());
    EXPECT_TRUE(panel->classroom_moments_move_down_btn->isEnabled());
    panel->classroom_moments_move_down_btn->click();
    EXPECT_EQ(stored(), (QStringList{all[1], all[0], all[2], all[3]}));
    EXPECT_EQ(panel->classroom_moments_list->currentRow(), 1);
    // The last row can only go up: 2,1,3,4 becomes 2,1,4,3.
    select_only(3);
    EXPECT_FALSE(panel->classroom_moments_move_down_btn->isEnabled());
    panel->classroom_moments_move_up_btn->click();
    EXPECT_EQ(stored(), (QStringList{all[1], all[0], all[3], all[2]}));
    EXPECT_EQ(listed(), stored());
    EXPECT_EQ(panel->classroom_moments_list->currentRow(), 2);

    // Three selected entries go at once.
    select_rows({0, 1, 3});
    EXPECT_TRUE(panel->classroom_moments_remove_btn->isEnabled());
    panel->classroom_moments_remove_btn->click();
    EXPECT_EQ(stored(), (QStringList{all[3]}));
    EXPECT_EQ(listed(), stored());

    panel->classroom_moments_clear_btn->click();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(panel->classroom_moments_list->isHidden());
    EXPECT_TRUE(panel->classroom_moments_skip_btn->isEnabled());
}

TEST_F(ClassroomMomentsTest, ThumbnailsOnlyForReadablePictures) {
    const QString photo = picture("photo.jpg", "JPEG", {400, 300});
    const QString bmp = picture("scan.bmp", "BMP", {100, 200});  // picked through "All Files"
    const QString portrait = media_file("phone.jpeg");
    // Stored as 400x300 but tagged to be turned by 90 degrees, so its upright size is 300x400.
    ASSERT_TRUE(test::write_jpeg_with_orientation(portrait, test::two_colour_image(400, 300), 6));
    upload(
        {photo, junk("clip.mp4"), junk("broken.png"), bmp, media_file("missing.webp"), portrait});
    // Replaces the uploaded list with the same files plus a wh-media reference, which is no local
    // path and gets no thumbnail.
    panel->update_field(
        "common.classroom_moments",
        Json::array({to_std(photo), "wh-media://m42", to_std(media_file("clip.mp4")),
                     to_std(media_file("broken.png")), to_std(bmp),
                     to_std(media_file("missing.webp")), to_std(portrait)}));
    EXPECT_EQ(listed().size(), 7) << "every entry stays listed";
    // Three of the seven entries can be drawn, and the strip keeps their list order.
    EXPECT_EQ(strip_paths(), (QStringList{photo, bmp, portrait}));

    QListWidget* strip = panel->classroom_moments_preview_list;
    // Each picture is fitted into 116x116 with its proportions kept: 400x300 gives 116x87, 100x200
    // gives 58x116, and the turned 300x400 gives 87x116. Ignoring the orientation tag would give
    // 116x87 for the last one.
    const QList<QSize> fitted = {{116, 87}, {58, 116}, {87, 116}};
    for (int i = 0; i < strip->count(); ++i) {
        QListWidgetItem* item = strip->item(i);
        EXPECT_EQ(item->sizeHint(), QSize(124, 124));
        EXPECT_EQ(item->toolTip(), strip_paths()[i]);
        EXPECT_TRUE(item->text().isEmpty());
        // actualSize() may return less than the size asked for but never more, so it reveals the
        // thumbnail's real dimensions.
        EXPECT_EQ(item->icon().actualSize(QSize(116, 116)), fitted[i])
            << strip_paths()[i].toStdString();
    }
}

TEST_F(ClassroomMomentsTest, RebuildingTheStripDecodesOnlyChangedFiles) {
    const QString a = picture("a.png", "PNG");
    const QString b = picture("b.jpg", "JPEG");
    const QString c = picture("c.bmp", "BMP");
    upload({a, b, c, media_file("d.mov")});
    // One decode for each picture; d.mov adds none.
    EXPECT_EQ(decodes(), 3);

    // Row 2 is c, so the list becomes a, c, b, d.mov, and the strip must be rebuilt in that order.
    select_only(2);
    panel->move_selected_classroom_moments_up();
    EXPECT_EQ(strip_paths(), (QStringList{a, c, b}));
    select_rows({0});
    panel->remove_selected_classroom_moments_media();
    EXPECT_EQ(strip_paths(), (QStringList{c, b}));
    panel->update_field("common.classroom_moments", Json::array({to_std(b), to_std(c)}));
    EXPECT_EQ(strip_paths(), (QStringList{b, c}));
    EXPECT_EQ(decodes(), 3) << "reordering and removing decode nothing again";

    // A picture rewritten in place is read anew.
    ASSERT_TRUE(test::write_image(b, test::two_colour_image(100, 300), "JPEG"));
    {
        QFile f(b);
        // setFileTime() needs an open file, and WriteOnly alone would truncate the picture just
        // written.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Two minutes ahead, so the change shows even where file times are too coarse to tell the
        // rewrite from the first save.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(120),
                                  QFileDevice::FileModificationTime));
    }
    // The move is what rebuilds the strip here; only b has changed, so the total rises from 3 to
    // 4.
    select_only(1);
    panel->move_selected_classroom_moments_up();
    EXPECT_EQ(strip_paths(), (QStringList{c, b}));
    EXPECT_EQ(decodes(), 4);
    // The new 100x300 picture fits as 100 * 116 / 300 = 38.67, cut to 38, by 116.
    EXPECT_EQ(panel->classroom_moments_preview_list->item(1)->icon().actualSize(QSize(116, 116)),
              QSize(38, 116));
}

TEST_F(ClassroomMomentsTest, ReadOnlyHistoryDisablesAndIgnoresEverything) {
    upload({media_file("1.mp4"), media_file("2.mp4"), media_file("3.mp4")});
    // The middle of three rows could move both ways, so only the read-only state can explain the
    // disabled move buttons.
    select_only(1);
    panel->set_history_read_only(true);
    for (QWidget* w : std::initializer_list<QWidget*>{
             panel->classroom_moments_list, panel->classroom_moments_upload_btn,
             panel->classroom_moments_move_up_btn, panel->classroom_moments_move_down_btn,
             panel->classroom_moments_remove_btn, panel->classroom_moments_clear_btn,
             panel->classroom_moments_skip_btn})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();

    const QStringList before = stored();
    // The first upload already counted one call.
    picks = 0;
    // A new file, so a picker that did open would visibly change the list.
    next_pick = {media_file("4.mp4")};
    // The methods are called directly because clicks on disabled buttons do nothing and would
    // prove nothing about the methods.
    panel->add_classroom_moments_media();
    panel->move_selected_classroom_moments_up();
    panel->move_selected_classroom_moments_down();
    panel->remove_selected_classroom_moments_media();
    panel->clear_classroom_moments_media();
    panel->toggle_classroom_moments_skip();
    EXPECT_EQ(picks, 0) << "no dialog in the read-only state";
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(listed(), before);
    EXPECT_FALSE(skipped());

    panel->set_history_read_only(false);
    // The middle row is still selected after the read-only state ends, so moving is possible again
    // at once.
    EXPECT_TRUE(panel->classroom_moments_move_up_btn->isEnabled());
    EXPECT_TRUE(panel->classroom_moments_clear_btn->isEnabled());
}

}  // namespace
