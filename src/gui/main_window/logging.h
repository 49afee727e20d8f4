#pragma once
// The main window's logging category, shared by its private files.
#include <QLoggingCategory>

namespace wh {
Q_DECLARE_LOGGING_CATEGORY(lcMainWindow)
}  // namespace wh
