#pragma once
// Publish Report: the window's checks before publishing, the progress dialog, the publish
// itself through the report workspace controller and how its result is shown.
#include <QString>
#include <utility>

#include "workspace/upload_result.h"

class QWidget;

namespace wh {

class ReportScreen;

namespace publish_flow {

// The toolbar's Publish Report: guard, sign-in, preparation, progress dialog, publish, result.
void upload_to_mobile(ReportScreen& screen);

// Logs the result and shows the success or the failure box over `parent`; (ok, the user
// message).
std::pair<bool, QString> handle_mobile_upload_result(QWidget* parent, const UploadResult& result,
                                                     const QString& success_dialog_text,
                                                     bool show_success_dialog,
                                                     bool show_failure_dialog);

}  // namespace publish_flow

}  // namespace wh
