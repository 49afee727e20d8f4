#pragma once
// Pure checks of the local version flows: who may edit an opened version, whether it was made
// with another content configuration, and the empty fields a saved snapshot must list.
#include <QString>
#include <optional>

#include "models/report_model.h"
#include "models/step_model.h"

namespace wh {

// The read-only reason for opening `version` while `signed_in_uid` is signed in (empty text when
// nobody is): empty when the version's stored operator is that teacher.
QString version_operator_access(const VersionRecord& version, const QString& signed_in_uid);

// MD5 (lower-case hex) of the bytes of the content configuration file; absent when it cannot be
// read.
std::optional<QString> current_content_config_hash();

// A conflict exists when the version stores a hash of the content configuration, a current hash
// exists too, and the two differ. A version without hashes never conflicts.
bool version_config_conflicts(const VersionRecord& version,
                              const std::optional<QString>& current_hash);

// Adds every field of the content steps that the model lacks as empty text, straight into its
// maps (no source, no dirty mark): common fields once, child fields other than the name to every
// child.
void ensure_all_fields_initialized(ReportModel& model, const StepManager& steps);

}  // namespace wh
