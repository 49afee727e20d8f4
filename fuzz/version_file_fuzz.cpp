// A version file as Open reads it: an unreadable or illegal file is refused, never a crash,
// and a file that restores leaves a model that snapshots and serialises again.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "models/report_model.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = wh::fuzz::write_input(QStringLiteral("version.json"), data, size);
    wh::ReportModel model;
    try {
        if (!model.restore_version(path)) return 0;
    } catch (const wh::InvalidReportStorageError&) {
        return 0;  // an illegal care value: refused as a whole
    }
    // What the model gave must read back to the same content (the time stamp is the
    // snapshot's own moment).
    wh::Json snapshot = model.create_snapshot();
    wh::ReportModel again;
    again.restore_snapshot(snapshot);
    wh::Json second = again.create_snapshot();
    snapshot.erase("timestamp");
    second.erase("timestamp");
    if (second != snapshot) {
        fprintf(stderr, "first:  %s\nsecond: %s\n", snapshot.dump().c_str(), second.dump().c_str());
        std::abort();
    }
    (void)model.to_json();
    return 0;
}
