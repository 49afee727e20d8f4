/*
 * Answers each connection to a local socket with a fresh JSON description of the visible widgets,
 * for tests that drive the application from outside. The snapshot walks down from the top-level
 * windows, parents before their children, and gives each widget a set of common fields plus some
 * for its kind. The work runs in the thread that owns the server, which must be the GUI thread
 * because widgets may be read only there. A client therefore gets its answer only while that
 * thread processes events.
 */
#include "app/ui_probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace wh {

namespace {

Q_LOGGING_CATEGORY(lcUiProbe, "app.ui_probe")

QString _window_name(const QWidget* window) {
    // Windows without an object name are reported by class name; no window at all gives an empty
    // text.
    if (!window) return {};
    if (!window->objectName().isEmpty()) return window->objectName();
    return QString::fromLatin1(window->metaObject()->className());
}

// The part of the widget its ancestors leave on screen, global; empty when scrolled out.
QRect _visible_rect(const QWidget* widget) {
    // The rectangle starts in the widget's own coordinates; each step moves it into the parent's
    // and cuts it to the parent's area. A widget 30 high at y = 90 in a parent 100 high keeps 10
    // rows. Siblings or other windows lying on top are not taken into account.
    QRect rect = widget->rect();
    const QWidget* w = widget;
    while (!w->isWindow() && w->parentWidget()) {
        rect = rect.translated(w->pos()).intersected(w->parentWidget()->rect());
        w = w->parentWidget();
    }
    if (rect.isEmpty()) return {};
    // After the loop the rectangle is in the coordinates of the last ancestor reached, so that
    // ancestor does the mapping, not the widget.
    return QRect(w->mapToGlobal(rect.topLeft()), rect.size());
}

QJsonObject _describe(QWidget* widget) {
    QJsonObject item;
    item[QStringLiteral("class")] = QString::fromLatin1(widget->metaObject()->className());
    item[QStringLiteral("name")] = widget->objectName();
    item[QStringLiteral("window")] = _window_name(widget->window());
    item[QStringLiteral("enabled")] = widget->isEnabled();
    item[QStringLiteral("focus")] = widget->hasFocus();
    // Position and size describe the whole widget even where it is scrolled out or clipped; a
    // click target should be taken from "visible" instead.
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    item[QStringLiteral("x")] = origin.x();
    item[QStringLiteral("y")] = origin.y();
    item[QStringLiteral("width")] = widget->width();
    item[QStringLiteral("height")] = widget->height();
    const QRect visible = _visible_rect(widget);
    item[QStringLiteral("visible")] = QJsonObject{{QStringLiteral("x"), visible.x()},
                                                  {QStringLiteral("y"), visible.y()},
                                                  {QStringLiteral("width"), visible.width()},
                                                  {QStringLiteral("height"), visible.height()}};
    // The first matching class wins and subclasses match too, so a check box or push button is
    // reported through the QAbstractButton branch. Other classes keep just the common fields.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        item[QStringLiteral("text")] = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        item[QStringLiteral("text")] = button->text();
        if (button->isCheckable()) item[QStringLiteral("checked")] = button->isChecked();
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // What is typed into a password field stays inside the application.
        if (line->echoMode() == QLineEdit::Normal) item[QStringLiteral("text")] = line->text();
        item[QStringLiteral("placeholder")] = line->placeholderText();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        item[QStringLiteral("current_text")] = combo->currentText();
        QJsonArray items;
        for (int i = 0; i < combo->count(); ++i) items.append(combo->itemText(i));
        item[QStringLiteral("items")] = items;
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        // Rows with their global rectangles, so that a test can click one like a person.
        QJsonArray rows;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* entry = list->item(i);
            // The item rectangle is relative to the viewport, not to the list widget, so the
            // viewport must do the mapping. Rows scrolled out of view get positions outside it.
            const QRect rect = list->visualItemRect(entry);
            const QPoint at = list->viewport()->mapToGlobal(rect.topLeft());
            rows.append(QJsonObject{{QStringLiteral("text"), entry->text()},
                                    {QStringLiteral("x"), at.x()},
                                    {QStringLiteral("y"), at.y()},
                                    {QStringLiteral("width"), rect.width()},
                                    {QStringLiteral("height"), rect.height()}});
        }
        item[QStringLiteral("rows")] = rows;
        item[QStringLiteral("current_row")] = list->currentRow();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        item[QStringLiteral("text")] = plain->toPlainText();
        item[QStringLiteral("placeholder")] = plain->placeholderText();
    } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
        item[QStringLiteral("text")] = rich->toPlainText();
        item[QStringLiteral("placeholder")] = rich->placeholderText();
    }
    return item;
}

void _collect(QWidget* widget, QJsonArray& out) {
    // A hidden widget ends the descent on this branch, so pages of a stack that are not showing
    // leave no entries here.
    if (!widget->isVisible()) return;
    out.append(_describe(widget));
    for (QObject* child : widget->children())
        if (auto* child_widget = qobject_cast<QWidget*>(child)) _collect(child_widget, out);
}

}  // namespace

QJsonObject ui_probe_snapshot() {
    QJsonArray widgets;
    for (QWidget* top : QApplication::topLevelWidgets()) _collect(top, widgets);
    QJsonObject snapshot;
    // Without an open modal window this is an empty string, so the key is present in each
    // snapshot.
    snapshot[QStringLiteral("active_modal")] = _window_name(QApplication::activeModalWidget());
    snapshot[QStringLiteral("widgets")] = widgets;
    return snapshot;
}

void start_ui_probe_if_requested(QObject* parent) {
    const QString path = qEnvironmentVariable(UI_PROBE_SOCKET_ENV).trimmed();
    if (path.isEmpty()) return;
    auto* server = new QLocalServer(parent);
    // The access option takes effect when the socket is created, so it must be set before listen.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by a crashed run would make listen fail with the address in use.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qCWarning(lcUiProbe).noquote() << "UI probe cannot listen:" << server->errorString();
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        // One signal may stand for several waiting connections, so the queue is emptied here.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            // Connected before the disconnect below, so that a connection closing at once still
            // frees its socket.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(QJsonDocument(ui_probe_snapshot()).toJson(QJsonDocument::Compact));
            // Qt closes the socket only after the pending bytes are written, so the document is
            // not cut short.
            socket->disconnectFromServer();
        }
    });
    qCInfo(lcUiProbe).noquote() << "UI probe listening (test use only)";
}

}  // namespace wh
