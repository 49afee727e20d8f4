#pragma once
// The catalogue of the interface's fixed texts: menus, buttons, labels, placeholders and
// message boxes, in named groups, so that the whole interface can be translated in one place.
//
//   wh::texts::get(wh::texts::LABELS, "btn_ok")                       -> "OK"
//   wh::texts::fill(wh::texts::BODY, "undo_failed", {{"err", why}})   -> "Failed to undo: ..."
//
// A key that is not in its group is a programming error: it is logged as an error and the
// key itself is returned, so the fault is visible on screen without ending the teacher's work.
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

namespace wh::texts {

enum Group {
    LABELS,
    PLACEHOLDERS,
    WIZARD_MESSAGES,
    DIALOGS_EDITOR,
    DIALOGS_ABOUT,
    DIALOGS_UPDATE,
    DIALOGS_MAIN,
    DIALOGS_AUTH,
    DIALOGS_SEND_FILES,
    DIALOGS_PREFERENCE,
    TITLE,
    BODY,
};

inline constexpr Group ALL_GROUPS[] = {
    LABELS,         PLACEHOLDERS, WIZARD_MESSAGES, DIALOGS_EDITOR,     DIALOGS_ABOUT,
    DIALOGS_UPDATE, DIALOGS_MAIN, DIALOGS_AUTH,    DIALOGS_SEND_FILES, DIALOGS_PREFERENCE,
    TITLE,          BODY};

using Values = std::initializer_list<std::pair<QString, QString>>;

// The text of `key` in `group`; the key itself (and an error log line) when it is missing.
QString get(Group group, const char* key);
QString get(Group group, const QString& key);
bool has(Group group, const char* key);
// The keys of a group in catalogue order.
QStringList keys(Group group);
// "LABELS", "BODY", ...
const char* group_name(Group group);

// Replaces each {name} in `text` by the value given for `name`, in one pass (a value that
// itself contains braces is not filled again). Placeholders without a value stay as they are.
QString fill(const QString& text, Values values);
QString fill(Group group, const char* key, Values values);

}  // namespace wh::texts
