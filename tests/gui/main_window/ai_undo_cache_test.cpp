// The wizard's undo cache, on a real report model and without a window.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gui/main_window/ai_undo_cache.h"
#include "support/temp_data_dir.h"

using namespace wh;

namespace {

// Each test gets a new fixture, so no record or field carries over between tests. The data
// directory is declared first: it is there before the model and cache are built and goes away
// after them.
class AiUndoCacheTest : public ::testing::Test {
  protected:
    test::TempDataDir data;
    ReportModel model;
    AiUndoCache cache;
};

// All rows run on one model and one cache, so the records add up. Each row uses a path of its own,
// which is why the final size equals the number of rows.
TEST_F(AiUndoCacheTest, RecordsTheFieldAsItWasBeforeTheAiWrite) {
    struct Case {
        const char* name;
        QString path;
        std::function<void(ReportModel&)> before;
        Json prev_value;
        bool prev_dirty;
        QString prev_source;
    };
    const std::vector<Case> cases = {
        {"hand-typed value", "common.lunch_snack",
         [](ReportModel& m) { m.set_field("common.lunch_snack", "Soup", "user", true); }, "Soup",
         true, "user"},
        {"earlier AI value", "common.classroom_highlights",
         [](ReportModel& m) { m.set_field("common.classroom_highlights", "Old", "ai", false); },
         "Old", false, "ai"},
        {"absent field: empty text, no source", "common.today_activities",
         [](ReportModel& m) { m.common.erase("today_activities"); }, "", false, ""},
        {"child field", "children[0].other_notes",
         [](ReportModel& m) {
             // Ann has to be added before the field is set, because the path names children[0].
             m.add_child("Ann");
             m.set_field("children[0].other_notes", "Nap", "user", true);
         },
         "Nap", true, "user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(model);
        // The model still holds the old value here; "refined" is only handed to the cache. Calling
        // this after the AI write would record the AI text as the value to go back to.
        const AiUndoRecord& record = cache.remember(model, c.path, "refined");
        EXPECT_EQ(record.prev_value, c.prev_value);
        // For the erased field this requires an empty JSON string, not a JSON null.
        EXPECT_TRUE(record.prev_value.is_string());
        EXPECT_EQ(record.prev_dirty, c.prev_dirty);
        EXPECT_EQ(record.prev_source, c.prev_source);
        EXPECT_EQ(record.ai_value, "refined");
        ASSERT_TRUE(cache.record_for(c.path));
        EXPECT_EQ(cache.record_for(c.path)->prev_value, c.prev_value);
    }
    EXPECT_EQ(cache.size(), cases.size());
}

// The path goes from "Typed" to "first", and "second" is then remembered for it. An undo of the
// second confirmation must give "first", not "Typed", while the record of the other path stays.
TEST_F(AiUndoCacheTest, ALaterConfirmationReplacesTheRecordOfItsPathOnly) {
    const QString path = "common.lunch_snack";
    model.set_field(path, "Typed", "user", true);
    cache.remember(model, path, "first");
    model.set_field(path, "first", "ai", false);
    cache.remember(model, "common.today_activities", "other");
    cache.remember(model, path, "second");

    const std::optional<AiUndoRecord> record = cache.record_for(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->prev_value, "first") << "the value from before the second confirmation";
    EXPECT_EQ(record->prev_source, "ai");
    EXPECT_EQ(record->ai_value, "second");
    EXPECT_TRUE(cache.record_for("common.today_activities"));
    EXPECT_FALSE(cache.record_for("common.class_name"));

    cache.clear();
    EXPECT_FALSE(cache.record_for(path));
}

// A default record has an empty source, the same as the one recorded for an absent field, and it
// maps to "user". A recorded source such as "ai" comes back unchanged.
TEST_F(AiUndoCacheTest, AnUndoWithoutARecordedSourceWritesAsTheUser) {
    AiUndoRecord none;
    EXPECT_EQ(AiUndoCache::restore_source(none), "user");
    AiUndoRecord ai;
    ai.prev_source = "ai";
    EXPECT_EQ(AiUndoCache::restore_source(ai), "ai");
}

}  // namespace
