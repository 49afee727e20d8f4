/*
 * Compares a stored version with the present state before it is opened, and fills gaps in a
 * report's data. The operator check yields a reason text, which the restore hands on as the
 * read-only state; the hash check sets the version's recorded hash against one computed from the
 * file at that moment. Only the field filling changes the model, and no state is kept between
 * calls.
 */
#include "gui/main_window/version_checks.h"

#include <QCryptographicHash>
#include <QFile>

#include "utils/resource_path.h"
#include "utils/texts.h"

namespace wh {

QString version_operator_access(const VersionRecord& version, const QString& signed_in_uid) {
    QString stored = version.operator_uid.trimmed();
    // The snapshot's operator counts only when the record itself names none.
    if (stored.isEmpty() && version.snapshot.is_object())
        stored = json_text(version.snapshot, "operator_uid").trimmed();
    if (stored.isEmpty())
        return texts::get(texts::DIALOGS_MAIN, "open_version_uid_missing_readonly");
    // The stored uid is not empty here, so an empty signed-in uid always mismatches.
    if (stored != signed_in_uid.trimmed())
        return texts::get(texts::DIALOGS_MAIN, "open_version_uid_mismatch_readonly");
    return {};
}

std::optional<QString> current_content_config_hash() {
    QFile file(get_config_path(QStringLiteral("configs/config_content.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A read that fails midway can still return bytes; their hash would look like a changed
    // configuration.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool version_config_conflicts(const VersionRecord& version,
                              const std::optional<QString>& current_hash) {
    if (!current_hash || !version.config_hashes.is_object()) return false;
    const auto it = version.config_hashes.find("config_content.json");
    if (it == version.config_hashes.end() || it->is_null()) return false;
    const QString stored = json_as_text(*it).trimmed();
    if (stored.isEmpty()) return false;
    // Ignoring case lets a hash stored in upper-case hex match the lower-case current one.
    return stored.compare(*current_hash, Qt::CaseInsensitive) != 0;
}

void ensure_all_fields_initialized(ReportModel& model, const StepManager& steps) {
    // Empty placeholders for the fields a loaded version lacks: nobody's edit, so the storage is
    // written directly, without set_field's source and dirty marks (and an empty text needs none
    // of its care-value rules).
    if (!model.common.is_object()) model.common = Json::object();
    for (const Step& step : steps.steps) {
        const QString& path = step.target_path;
        if (path.startsWith(QStringLiteral("common."))) {
            const std::string key = to_std(path.mid(7));
            if (!key.empty() && !model.common.contains(key)) model.common[key] = "";
        } else if (path.startsWith(QStringLiteral("children["))) {
            // The index in the brackets is ignored: "children[0].x" has its cut at 10, so the
            // field is "x", for each child.
            const qsizetype cut = path.indexOf(QStringLiteral("]."));
            if (cut < 0) continue;
            const QString field = path.mid(cut + 2);
            if (field.isEmpty() || field == QStringLiteral("child_name")) continue;
            const std::string key = to_std(field);
            for (Json& child : model.children)
                if (child.is_object() && !child.contains(key)) child[key] = "";
        }
    }
}

}  // namespace wh
