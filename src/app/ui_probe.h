#pragma once
// A read-only window probe for black-box tests of the whole application.
//
// Off unless the environment variable WRENHOLLOW_UI_PROBE_SOCKET names a local socket path.
// Then the application listens there (user-only access) and answers every connection with one
// JSON document describing the visible widgets, and closes it. Nothing is ever changed through
// the probe; password fields and other hidden input are never reported.
#include <QJsonObject>
#include <QString>

class QObject;

namespace wh {

inline constexpr const char* UI_PROBE_SOCKET_ENV = "WRENHOLLOW_UI_PROBE_SOCKET";

// Starts the probe when the variable is set; logs and goes on when it cannot listen.
void start_ui_probe_if_requested(QObject* parent);

// {"active_modal": objectName or class, "widgets": [{"class", "name", "window", "text",
//  "placeholder" (text inputs), "current_text", "items" (combo boxes), "rows" and
//  "current_row" (list widgets), "enabled", "focus", "x", "y", "width", "height", "visible"
//  (the part of the widget its parents leave on screen: x, y, width, height; empty when
//  scrolled out)}, ...]}, the widgets of every visible top-level window in creation order,
// coordinates global.
QJsonObject ui_probe_snapshot();

}  // namespace wh
