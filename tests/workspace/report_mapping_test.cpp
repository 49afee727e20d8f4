// The record mapping and the canonical texts. Expected texts and digests were computed
// independently with Python's json.dumps(sort_keys=True, ensure_ascii=...) and hashlib.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "models/report_model.h"
#include "workspace/canonical_json.h"
#include "workspace/report_mapping.h"

using wh::Json;
using namespace wh::workspace;

namespace {

// Covers the awkward inputs in one record: a null text, an empty care value, keys that are missing
// altogether, emoji and escapes. The raw string leaves \" and \n for the JSON parser to decode.
// Each call parses a new value, so a test can change its copy freely.
Json sample_record() {
    return Json::parse(R"({
      "schoolId": "s1", "classId": "c1", "reportDate": "2026-12-15", "className": "小班 A",
      "reportTeacher": "王老师", "classroomHighlights": "搭积木 🧱 \"quoted\"\nline",
      "todayActivities": null,
      "children": [
        {"childId": "k1", "childName": "李华", "gender": "female", "learningHighlights": "画画",
         "careLunchAmount": "most", "carePooCount": "", "mediaIds": ["m9"]},
        {"childId": "k2", "childName": "Tom", "otherNotes": "tab\there"}],
      "classroomMomentsMediaIds": ["m1", "m2"], "absentChildIds": ["k2"],
      "revision": 7, "publishedUpdatedAt": "2026-12-15T08:00:00Z"})");
}

}  // namespace

TEST(CanonicalJson, ContentKeyMatchesTheReferenceBytes) {
    const Json record = sample_record();
    // Shows the filling rules as well as the key order. The first child's empty carePooCount and
    // missing careNapDuration both become "none", missing texts become "", and missing lists
    // become []. The explicit null in todayActivities stays null, so null and missing give
    // different keys. Revision and publish time do not appear.
    EXPECT_EQ(
        content_key(record),
        R"({"absentChildIds": ["k2"], "children": [{"careLunchAmount": "most", "careNapDuration": "none", "carePooCount": "none", "childId": "k1", "childName": "李华", "gender": "female", "learningHighlights": "画画", "mediaIds": ["m9"], "otherNotes": "", "socialEmotionalWellness": ""}, {"careLunchAmount": "none", "careNapDuration": "none", "carePooCount": "none", "childId": "k2", "childName": "Tom", "gender": "", "learningHighlights": "", "mediaIds": [], "otherNotes": "tab\there", "socialEmotionalWellness": ""}], "classId": "c1", "className": "小班 A", "classroomHighlights": "搭积木 🧱 \"quoted\"\nline", "classroomMomentsMediaIds": ["m1", "m2"], "disabledChildIds": [], "lunchSnack": "", "reportDate": "2026-12-15", "reportTeacher": "王老师", "schoolId": "s1", "todayActivities": null})");
    // Pins the digest as well as the text. Stored discard marks are compared with this
    // fingerprint, so a change in spacing, key order or default values would stop existing marks
    // from matching.
    EXPECT_EQ(report_fingerprint(record),
              "9074fbdd49d03035d1db36496a5646a0fc15c6811bb90d429b376561e245f466");
}

TEST(CanonicalJson, AsciiFormEscapesOutsidePrintableAscii) {
    EXPECT_EQ(canonical_json(Json::array({"uid-1", "学校", "c1", "2026-12-15"}), true),
              R"(["uid-1", "\u5b66\u6821", "c1", "2026-12-15"])");
    // The emoji is U+1F600, beyond the 16-bit range, so it is written as the surrogate pair d83d
    // and de00. DEL (0x7f) is ASCII but not printable, so it is escaped too.
    EXPECT_EQ(canonical_json(Json::array({"u😀", "s", "c\x7f", "d"}), true),
              R"(["u\ud83d\ude00", "s", "c\u007f", "d"])");
}

TEST(CanonicalJson, SnapshotKeySortsEveryLevelAndFillsMissingParts) {
    // Holds two keys that must not reach the result, timestamp and field_dirty, and lacks
    // pending_disabled_children, which must appear as null. Object keys are sorted at each depth,
    // while the array under "b" keeps its order.
    const Json snapshot = Json::parse(R"({"common": {"z": 1, "a": "é", "b": [1, 2.5, true, null]},
        "children": [{"y": "x", "b": {}}], "voice_notes": {"common.x": "语音"},
        "timestamp": "ignored", "field_dirty": {"common.z": true}})");
    EXPECT_EQ(
        snapshot_key(snapshot),
        R"({"children": [{"b": {}, "y": "x"}], "common": {"a": "é", "b": [1, 2.5, true, null], "z": 1}, "pending_disabled_children": null, "voice_notes": {"common.x": "语音"}})");
}

TEST(ReportMapping, ContentKeyIgnoresRevisionAndPublishTime) {
    Json a = sample_record();
    Json b = sample_record();
    b["revision"] = 99;
    b["publishedUpdatedAt"] = nullptr;
    b["lastSyncedAt"] = "later";
    b["last_synced_revision"] = 99;
    EXPECT_EQ(content_key(a), content_key(b));
    // The counterpart to the equality above: lunchSnack was missing and counted as "", so a real
    // text has to change the key.
    b["lunchSnack"] = "apples";
    EXPECT_NE(content_key(a), content_key(b));
}

TEST(ReportMapping, UnpublishedChangesFollowSyncedRevisionAndDiscardMark) {
    struct Case {
        int synced;
        int revision;
        bool discard_mark;
        bool expected;
    };
    // With equal revisions (7 and 7) the discard mark makes no difference. Once the revision moves
    // on to 8 there are changes, unless the mark equals the fingerprint of the current content.
    const Case cases[] = {
        {7, 7, false, false}, {7, 7, true, false}, {7, 8, false, true}, {7, 8, true, false}};
    for (const Case& c : cases) {
        Json record = sample_record();
        record["last_synced_revision"] = c.synced;
        record["revision"] = c.revision;
        // The mark is stored inside the record it describes, so the fingerprint must not depend on
        // this field, or a matching mark could never be recognised. "0000" is too short to equal a
        // 64-digit fingerprint.
        record["desktop_discarded_content"] =
            c.discard_mark ? report_fingerprint(record) : std::string("0000");
        EXPECT_EQ(cloud_has_unpublished_changes(record), c.expected)
            << c.synced << "/" << c.revision << " mark " << c.discard_mark;
    }
    // The sample has no last_synced_revision, which counts as unpublished whatever the revision
    // is. A matching discard mark still silences it.
    Json never_synced = sample_record();
    EXPECT_TRUE(cloud_has_unpublished_changes(never_synced));
    never_synced["desktop_discarded_content"] = report_fingerprint(never_synced);
    EXPECT_FALSE(cloud_has_unpublished_changes(never_synced));
}

TEST(ReportMapping, FromReportBuildsARestorableSnapshot) {
    const Json snapshot = from_report(sample_record(), {{"m1", "/data/published-media/m1.jpg"}});
    EXPECT_EQ(snapshot["common"]["class_name"], "小班 A");
    EXPECT_EQ(snapshot["common"]["teacher_name"], "王老师");
    // The source value is null here and missing for lunch_snack below; both become the empty text
    // in a snapshot.
    EXPECT_EQ(snapshot["common"]["today_activities"], "");
    EXPECT_EQ(snapshot["common"]["lunch_snack"], "");
    EXPECT_EQ(snapshot["common"]["classroom_moments"],
              Json::array({"/data/published-media/m1.jpg", "wh-media://m2"}));
    EXPECT_EQ(snapshot["common"]["classroom_moments_skip"], false);
    const Json& first = snapshot["children"][0];
    EXPECT_EQ(first["care_nap_duration"], "none");  // missing
    EXPECT_EQ(first["care_poo_count"], "none");     // empty
    EXPECT_EQ(first["care_lunch_amount"], "most");
    EXPECT_EQ(first["other_notes"], "");
    EXPECT_EQ(first["_report_media_ids"], Json::array({"m9"}));
    EXPECT_EQ(first["_published_present"], true);
    // The second child has text in otherNotes but is listed in absentChildIds, and the list
    // decides.
    EXPECT_EQ(snapshot["children"][1]["_published_present"], false);
    EXPECT_EQ(snapshot["children"][1]["_report_media_ids"], Json::array());
    EXPECT_EQ(snapshot["pending_disabled_children"], Json::array());

    wh::ReportModel model;
    // Checks that the model accepts the snapshot as built, including the extra keys that start
    // with an underscore.
    ASSERT_NO_THROW(model.restore_snapshot(snapshot));
    EXPECT_EQ(model.get_child_name(0), "李华");
}

TEST(ReportMapping, RoundTripKeepsContentAndTakesMetaFromBase) {
    Json published = sample_record();
    published["todayActivities"] = "";             // null would come back as the empty text
    // Absence is worked out again on the way back. With its note left in, this child would count
    // as present, absentChildIds would come back without k2, and the content keys would differ.
    published["children"][1].erase("otherNotes");  // absent by its blank texts, as listed
    Json base = published;
    // Set on the base only, after the copy, so finding it in the result proves that it came from
    // the base and not through the snapshot.
    base["lastSyncedAt"] = "2026-12-15T08:00:01Z";
    const Json record = to_report(from_report(published), base);
    EXPECT_EQ(content_key(record), content_key(published));
    EXPECT_EQ(record["revision"], 7);
    EXPECT_EQ(record["publishedUpdatedAt"], "2026-12-15T08:00:00Z");
    EXPECT_EQ(record["lastSyncedAt"], "2026-12-15T08:00:01Z");

    // An empty base stands for a report with no earlier record: the revision starts at 0 and both
    // times are null.
    const Json fresh = to_report(from_report(published), Json::object());
    EXPECT_EQ(fresh["revision"], 0);
    EXPECT_TRUE(fresh["publishedUpdatedAt"].is_null());
    EXPECT_TRUE(fresh["lastSyncedAt"].is_null());
    // A revision held as text is read as a number, and an empty text counts as 0.
    Json text_revision = Json::object({{"revision", "12"}});
    EXPECT_EQ(to_report(from_report(published), text_revision)["revision"], 12);
    EXPECT_EQ(to_report(from_report(published), Json::object({{"revision", ""}}))["revision"], 0);
}

TEST(ReportMapping, ToReportMapsCareValuesAbsenceDisabledChildrenAndMedia) {
    wh::ReportModel model;
    model.common["school_id"] = "s1";
    model.common["class_id"] = "c1";
    model.common["class_name"] = "小班";
    model.add_child("Ann", "a1");
    model.add_child("Ben", "b1");  // absent, not shown present by the published report
    model.add_child("Cat", "c1");  // absent, but the published report showed her present
    // Any real content makes a child present, which keeps Ann out of absentChildIds without a
    // published mark.
    model.set_field("children[0].learning_highlights", "Painted");
    model.set_field("children[0].care_nap_duration", "1 hr");
    model.mark_child_pending_disabled("gone1", "Gus");
    // One entry for each route to a media id: a reference carries its id, a known path is looked
    // up in the map given to to_report, and a path with no id is left out. The result is therefore
    // two ids from three entries, in their original order.
    model.common["classroom_moments"] =
        Json::array({"wh-media://m-ref", "/tmp/known.jpg", "/tmp/new-local.png"});
    // The next edits go into the snapshot and not the model, because to_report reads only the
    // snapshot, the base and the map.
    Json snapshot = model.create_snapshot();
    snapshot["children"][2]["_published_present"] = true;
    // An empty care value is mapped to "none" and does not count as content, so Ben is still
    // listed as absent.
    snapshot["children"][1]["care_poo_count"] = "";

    // This map runs from local path to media id, the reverse of the one from_report takes.
    const Json record = to_report(snapshot, Json::object(), {{"/tmp/known.jpg", "m-known"}});
    EXPECT_EQ(record["schoolId"], "s1");
    EXPECT_EQ(record["className"], "小班");
    EXPECT_EQ(record["lunchSnack"], "");
    EXPECT_EQ(record["children"][0]["careNapDuration"], "1 hr");
    EXPECT_EQ(record["children"][0]["careLunchAmount"], "none");
    EXPECT_EQ(record["children"][1]["carePooCount"], "none");
    EXPECT_EQ(record["children"][0]["mediaIds"], Json::array());
    EXPECT_EQ(record["absentChildIds"], Json::array({"b1"}));
    EXPECT_EQ(record["disabledChildIds"], Json::array({"gone1"}));
    EXPECT_EQ(record["classroomMomentsMediaIds"], Json::array({"m-ref", "m-known"}));
}

TEST(ReportMapping, ChildWithoutIdIsRefused) {
    wh::ReportModel model;
    model.add_child("Ann", "a1");
    model.add_child("New kid");
    // Added without an id. One such child makes the whole mapping throw, even though Ann could be
    // mapped.
    try {
        to_report(model.create_snapshot(), Json::object());
        // Reached only if nothing was thrown; without it the test would pass silently in that
        // case.
        FAIL() << "a child without id was mapped";
    } catch (const InvalidValueError& error) {
        EXPECT_EQ(error.message(),
                  "New child saved on this computer · cloud backup will be available after "
                  "publishing.");
    }
}

TEST(ReportMapping, ScopeOfReadsCommonAsText) {
    const Json snapshot = Json::parse(
        R"({"common": {"school_id": "s1", "class_id": null, "report_date": "2026-12-15"}})");
    // A null class_id reads as the empty text instead of raising an error, and one empty part is
    // enough to make the scope incomplete.
    const Scope scope = scope_of(snapshot);
    EXPECT_EQ(scope, (Scope{"s1", "", "2026-12-15"}));
    EXPECT_FALSE(scope.complete());
    EXPECT_EQ(scope_of(Json::object()), Scope{});
}

TEST(ReportMapping, UtcNowHasMicrosecondsAndUtcOffset) {
    const QString now = utc_now();
    // The anchors make the form exact: six fraction digits, padded if need be, and the offset
    // written as +00:00 rather than Z.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$)")
                    .match(now)
                    .hasMatch())
        << now.toStdString();
    const QDateTime parsed = QDateTime::fromString(now, Qt::ISODateWithMs);
    ASSERT_TRUE(parsed.isValid());
    // secsTo is signed and compares instants, hence the absolute value. Local time wrongly
    // labelled +00:00 would be off by the zone's offset, far beyond the few seconds allowed for a
    // slow run.
    EXPECT_LT(std::llabs(parsed.secsTo(QDateTime::currentDateTimeUtc())), 5);
}
