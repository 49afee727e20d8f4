// A recovery record file as the workspace reads it back, and the published-report mapping on
// whatever JSON it holds: reading gives an object or nothing, or raises std::runtime_error for a
// file it cannot read (never anything else), and a record that maps gives a snapshot the report
// model accepts or refuses as a whole.
#include "fuzz_support.h"
#include "models/report_model.h"
#include "workspace/recovery_store.h"
#include "workspace/report_mapping.h"

namespace {
const wh::workspace::Scope kScope{QStringLiteral("s1"), QStringLiteral("c1"),
                                  QStringLiteral("2025-01-15")};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wh::workspace::RecoveryStore store(wh::fuzz::data_dir().path());
    const QString path = store.path(QStringLiteral("u1"), kScope);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    try {
        const std::optional<wh::Json> read = store.read(QStringLiteral("u1"), kScope);
        if (read && !read->is_object()) std::abort();
    } catch (const std::runtime_error&) {
        // A broken file: the caller must not take it for "no record".
    }

    // The same bytes as a report record from the service.
    wh::Json record;
    try {
        record = wh::Json::parse(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size);
    } catch (const wh::Json::exception&) {
        return 0;
    }
    if (!record.is_object()) return 0;
    (void)wh::workspace::content_key(record);
    (void)wh::workspace::cloud_has_unpublished_changes(record);
    const wh::Json snapshot = wh::workspace::from_report(record);
    wh::ReportModel model;
    try {
        model.restore_snapshot(snapshot);
    } catch (const wh::InvalidReportStorageError&) {
        return 0;  // an illegal care value from the service: refused as a whole
    }
    (void)wh::workspace::snapshot_key(model.create_snapshot());
    return 0;
}
