// The read-only UI probe: silent unless asked for, reports what is on screen, never a password.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QObject>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui_probe.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace wh {
namespace {

// Returns the first entry with this object name, or an empty object when there is none. Reading a
// key of that empty object gives an empty string, 0 or false, not an error.
QJsonObject find_named(const QJsonObject& snapshot, const QString& name) {
    for (const auto& value : snapshot.value("widgets").toArray())
        if (value.toObject().value("name").toString() == name) return value.toObject();
    return {};
}

// One widget for each case the snapshot must tell apart. `top` comes first because the other
// members take it as parent while they are initialised; it also deletes them, so the raw pointers
// need no cleanup.
struct Window {
    QWidget top;
    QLabel* label = new QLabel(QStringLiteral("Anna Lin 林老师 (teacher, 1 class(es))"), &top);
    QLineEdit* email = new QLineEdit(QStringLiteral("teacher@demo-school.example"), &top);
    QLineEdit* password = new QLineEdit(QStringLiteral("do-not-tell"), &top);
    QComboBox* combo = new QComboBox(&top);
    QLabel* hidden = new QLabel(QStringLiteral("hidden"), &top);

    Window() {
        auto* layout = new QVBoxLayout(&top);
        for (QWidget* w : std::initializer_list<QWidget*>{label, email, password, combo, hidden})
            layout->addWidget(w);
        label->setObjectName("status");
        email->setObjectName("email");
        password->setObjectName("password");
        password->setEchoMode(QLineEdit::Password);
        combo->setObjectName("children");
        combo->addItems({QStringLiteral("王小明 Ming Wang"), QStringLiteral("李思琪 Sophie Li")});
        combo->setCurrentIndex(1);
        combo->setEnabled(false);
        hidden->setObjectName("hidden");
        // An explicit hide() outlasts the show() of the parent below, so this label stays
        // invisible.
        hidden->hide();
        top.show();
    }
};

TEST(UiProbe, SnapshotShowsVisibleWidgetsButNeverHiddenInput) {
    Window window;
    const QJsonObject snapshot = ui_probe_snapshot();

    EXPECT_EQ(find_named(snapshot, "status").value("text").toString(), window.label->text());
    EXPECT_EQ(find_named(snapshot, "email").value("text").toString(), window.email->text());
    const QJsonObject password = find_named(snapshot, "password");
    // The entry must exist first, since an empty object would also have no text.
    ASSERT_FALSE(password.isEmpty());
    EXPECT_FALSE(password.contains("text"));
    // Searches the whole serialised snapshot, so the password may not turn up under another key or
    // widget either.
    EXPECT_FALSE(QJsonDocument(snapshot).toJson().contains("do-not-tell"));

    const QJsonObject combo = find_named(snapshot, "children");
    EXPECT_EQ(combo.value("current_text").toString(), QStringLiteral("李思琪 Sophie Li"));
    EXPECT_EQ(combo.value("items").toArray().size(), 2);
    EXPECT_FALSE(combo.value("enabled").toBool());
    EXPECT_TRUE(find_named(snapshot, "hidden").isEmpty());
}

// A field partly scrolled out of its scroll area: the probe reports the part on screen, so a
// click at its middle lands on the field.
TEST(UiProbe, ReportsPlaceholdersAndThePartOfAWidgetLeftOnScreen) {
    QScrollArea area;
    auto* body = new QWidget;
    body->setFixedSize(300, 600);
    auto* field = new QTextEdit(body);
    field->setObjectName("highlights");
    field->setPlaceholderText(QStringLiteral("Please describe the day..."));
    // Unscrolled, the area shows at most 200 rows of the body, so at most the first 50 of this
    // field's rows 150 to 249 are on screen, and `below`, starting at row 400, is out of view.
    field->setGeometry(0, 150, 300, 100);
    auto* below = new QTextEdit(body);
    below->setObjectName("below");
    below->setGeometry(0, 400, 300, 100);
    area.setWidget(body);
    area.resize(320, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    const QJsonObject snapshot = ui_probe_snapshot();
    const QJsonObject shown = find_named(snapshot, "highlights");
    EXPECT_EQ(shown.value("placeholder").toString(), field->placeholderText());
    const QJsonObject visible = shown.value("visible").toObject();
    // The reported part is in screen coordinates, so the viewport is mapped to them too.
    const QRect viewport(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size());
    const QRect part(visible.value("x").toInt(), visible.value("y").toInt(),
                     visible.value("width").toInt(), visible.value("height").toInt());
    EXPECT_LT(part.height(), shown.value("height").toInt());
    // An absent `visible` object would read as height 0 and pass the check above.
    EXPECT_GT(part.height(), 0);
    EXPECT_TRUE(viewport.contains(part)) << part.y() << " " << part.height();
    EXPECT_TRUE(viewport.contains(part.center()));
    EXPECT_EQ(find_named(snapshot, "below").value("visible").toObject().value("width").toInt(), 0);
}

TEST(UiProbe, ListensOnlyWhenASocketIsNamedAndOnlyForTheUser) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("probe");
    Window window;
    {
        // An empty value counts as not asked. The block ends this setting before the next one is
        // made.
        test::ScopedEnv off(UI_PROBE_SOCKET_ENV, "");
        QObject owner;
        start_ui_probe_if_requested(&owner);
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(owner.children().isEmpty());
    }

    test::ScopedEnv on(UI_PROBE_SOCKET_ENV, path);
    QObject owner;
    start_ui_probe_if_requested(&owner);
    struct stat info {};
    // Must succeed before the mode is read: `info` starts zeroed, and a zero mode would pass the
    // mask. With 077, mode 0600 passes and 0660 fails.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "others may reach the probe";

    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(2000));
    QByteArray bytes;
    // The client sends no request: the probe answers on connection and then closes, so the
    // disconnect marks the end of the answer.
    ASSERT_TRUE(test::eventually([&] {
        bytes += socket.readAll();
        return socket.state() == QLocalSocket::UnconnectedState;
    }));
    // Takes what is still buffered; JSON cut short would parse to an empty object.
    bytes += socket.readAll();
    const QJsonObject answer = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(find_named(answer, "status").value("text").toString(), window.label->text());
}

}  // namespace
}  // namespace wh
