#pragma once
// The result of a publish: whether it worked and the text shown to the teacher; the rest is
// logged by the window.
#include <QString>
#include <QStringList>
#include <map>
#include <utility>

namespace wh {

struct UploadResult {
    UploadResult() = default;
    UploadResult(bool ok_, QString user_message_)
        : ok(ok_), user_message(std::move(user_message_)) {}

    bool ok = false;
    QString user_message;
    QString debug_message;
    QString path;
    std::map<QString, int> stats;
    QStringList errors;
};

}  // namespace wh
