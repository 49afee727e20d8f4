// The workspace's per-tick and per-save work with a full class (30 children, every field
// filled, Chinese text included):
//  - content_key + report_fingerprint of a report record
//  - snapshot_key of a snapshot (compared on every 400-ms tick)
//  - RecoveryStore::write including fsync and the atomic rename (one per local change)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "models/report_model.h"
#include "quiet_log.h"
#include "workspace/recovery_store.h"
#include "workspace/report_mapping.h"

namespace {

// Fills a model through its field paths and takes the snapshot from it, so the benchmarks work on
// the structure the model itself produces. All three benchmarks start from this data.
wh::Json full_snapshot() {
    wh::ReportModel model;
    model.set_field("common.school_id", "school-1");
    model.set_field("common.class_id", "class-1");
    model.set_field("common.report_date", "2026-12-15");
    model.set_field("common.class_name", "小班 Maple Room");
    model.set_field("common.teacher_name", "王老师");
    model.set_field("common.classroom_highlights",
                    "The class built a long bridge of blocks together. 大家一起搭了一座长长的桥。");
    model.set_field("common.today_activities", "- Circle Time songs\n- 户外散步\n- Garden walk");
    model.set_field("common.lunch_snack", "- Lunch: rice and vegetables\n- Snack: apple slices");
    // Two media references and one local path; the fingerprint benchmark supplies the id m3 for
    // the local one.
    model.set_field("common.classroom_moments",
                    wh::Json::array({"wh-media://m1", "wh-media://m2", "/photos/a.jpg"}));
    const char* lunch[] = {"all", "most", "about half"};
    for (int i = 0; i < 30; ++i) {
        // The child is added before its fields are set, since the paths below address it by
        // position. Names count from 1 and ids from 0: i = 0 gives 孩子 1 with child-0 at
        // children[0].
        model.add_child(QStringLiteral("孩子 %1").arg(i + 1), QStringLiteral("child-%1").arg(i));
        const QString p = QStringLiteral("children[%1].").arg(i);
        // The amounts repeat every three children: 0 gets "all", 1 "most", 2 "about half", and 3
        // "all" again.
        model.set_field(p + "care_lunch_amount", lunch[i % 3]);
        model.set_field(p + "care_nap_duration", "1 hr 30 min");
        model.set_field(p + "care_poo_count", "1 time");
        model.set_field(p + "learning_highlights",
                        "Worked with the pink tower for a long time and counted every cube. "
                        "认真地数了每一块积木。");
        model.set_field(p + "social_emotional_wellness",
                        "Shared the watering can and said thank you. Calm and happy all day.");
        model.set_field(p + "other_notes", "- Needs a spare pair of socks\n- Brought a book");
    }
    wh::Json snapshot = model.create_snapshot();
    // Voice notes are put into the finished snapshot by hand, keyed by the path of the field they
    // belong to.
    snapshot["voice_notes"] = {{"common.lunch_snack", "今天的午饭是米饭和蔬菜"}};
    return snapshot;
}

void BM_ContentKeyAndFingerprint(benchmark::State& state) {
    // Built outside the loop, so filling the model and mapping it to a report stay out of the
    // measured time.
    const wh::Json record =
        wh::workspace::to_report(full_snapshot(), wh::Json::object(), {{"/photos/a.jpg", "m3"}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(wh::workspace::report_fingerprint(record));
    }
}
BENCHMARK(BM_ContentKeyAndFingerprint)->Unit(benchmark::kMicrosecond);

void BM_SnapshotKey(benchmark::State& state) {
    const wh::Json snapshot = full_snapshot();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wh::workspace::snapshot_key(snapshot));
    }
}
BENCHMARK(BM_SnapshotKey)->Unit(benchmark::kMicrosecond);

// Every iteration writes under the same teacher and scope. The record is put together inside the
// loop, so the figure also covers copying the snapshot and base into it and taking the time stamp,
// not just the store's own work.
void BM_RecoveryStoreWrite(benchmark::State& state) {
    QTemporaryDir root;
    const wh::workspace::RecoveryStore store(root.path());
    const wh::Json snapshot = full_snapshot();
    const wh::Json base = wh::workspace::to_report(snapshot, wh::Json::object());
    // The same school, class and date as in the snapshot.
    const wh::workspace::Scope scope{"school-1", "class-1", "2026-12-15"};
    for (auto _ : state) {
        store.write("teacher-1", scope,
                    {{"snapshot", snapshot},
                     {"base", base},
                     {"media_ids", wh::Json::object()},
                     {"dirty", true},
                     {"saved_at", wh::workspace::utc_now().toStdString()}});
    }
}
BENCHMARK(BM_RecoveryStoreWrite)->Unit(benchmark::kMillisecond);

}  // namespace

// Nothing here creates a widget, so a QCoreApplication is enough and no display platform has to be
// chosen.
int main(int argc, char** argv) {
    wh::bench::keep_log_lines_off_the_figures();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
