#pragma once
// The local version flows of the main window: the preparation before a save, an export or a
// publish; Save; Open and the restore of a version; New. The window's entry points call these.
#include <QString>

namespace wh {

class ReportScreen;

namespace version_flow {

// Stores the child on screen, initialises every content field and writes the temp version;
// false when the temp version was not written (`label` names the caller in the log).
bool prepare_before_export(ReportScreen& screen, const QString& label);

// File › Save after the guard: the preparation, then a permanent "Saved" version.
void save_current_version(ReportScreen& screen);

// File › Open: the version list; a chosen version is restored.
void open_version(ReportScreen& screen);

// Reads, checks and restores a version file into the open report; false when nothing was
// restored (unreadable file, configuration conflict cancelled, model refused).
bool restore_version_from_file(ReportScreen& screen, const QString& file_path, bool show_message,
                               bool skip_hash_prompt);

// File › New: refused while the wizard is busy; after Yes a fresh model and fresh panels.
void new_report(ReportScreen& screen);

}  // namespace version_flow
}  // namespace wh
