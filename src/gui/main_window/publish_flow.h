#pragma once
// Publish Report: the window's checks before publishing, the progress dialog, the publish
// itself through the report workspace controller and how its result is shown.
#include <QString>
#include <functional>
#include <utility>

#include "workspace/upload_result.h"

namespace wh {

class MainWindow;

namespace publish_flow {

using ProgressCallback = std::function<void(int value, int total, const QString& text)>;

// The toolbar's Publish Report: guard, sign-in, preparation, progress dialog, publish, result.
void upload_to_mobile(MainWindow& window);

// The controller's publish(); returns when publishing has ended. Without a controller the
// result says that publishing is not available.
UploadResult run_mobile_upload_task_sync(MainWindow& window,
                                         const ProgressCallback& progress_callback);

// Logs the result and shows the success or the failure box; (ok, the user message).
std::pair<bool, QString> handle_mobile_upload_result(MainWindow& window, const UploadResult& result,
                                                     const QString& success_dialog_text,
                                                     bool show_success_dialog,
                                                     bool show_failure_dialog);

}  // namespace publish_flow

}  // namespace wh
