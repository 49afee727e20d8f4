#pragma once
// Shared set-up of the panel and main-window tests: a private data folder holding the default
// content configuration (so nothing is read from or written to the source tree), message boxes
// answered in test mode, and small readers of what the panels show.
#include <QLabel>
#include <QListWidget>
#include <QStringList>
#include <QTextDocument>

#include "gui/message_box.h"
#include "models/step_model.h"
#include "support/temp_data_dir.h"
#include "utils/json_util.h"

#include <ostream>

// Readable QString values in test failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace wh::test {

// Writes `content` (default: the built-in configuration) as the user's content configuration
// and returns its path.
inline QString seed_content_config(const TempDataDir& dir, const Json& content = Json()) {
    const QString path = dir.file(QStringLiteral("configs/config_content.json"));
    write_json_file_atomic(path, content.is_null() ? get_default_content_config() : content);
    return path;
}

// The default content configuration with `step` appended to its steps.
inline Json content_with_extra_step(const Json& step) {
    Json content = get_default_content_config();
    content["steps"].push_back(step);
    return content;
}

inline QStringList list_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// A rich-text label as plain text.
inline QString plain_label_text(const QLabel* label) {
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

struct MessageBoxTestMode {
    MessageBoxTestMode() {
        message_box::set_test_mode(true);
        message_box::reset();
    }
    ~MessageBoxTestMode() { message_box::reset(); }
};

}  // namespace wh::test
