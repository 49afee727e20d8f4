/*
 * Pins the three values of the child gender setting and how loosely written text or JSON is
 * reduced to one of them.
 */
#include <gtest/gtest.h>

#include "utils/child_gender.h"

TEST(ChildGender, OptionsInDisplayOrder) {
    EXPECT_EQ(wh::child_gender_options(), QStringList({"auto", "male", "female"}));
}

TEST(ChildGender, Normalize) {
    EXPECT_EQ(wh::normalize_child_gender("  Female "), "female");
    EXPECT_EQ(wh::normalize_child_gender("MALE"), "male");
    EXPECT_EQ(wh::normalize_child_gender("auto"), "auto");
    // Unknown words, empty or absent text and JSON that is not a string fall back to "auto" rather
    // than failing.
    EXPECT_EQ(wh::normalize_child_gender("boy"), "auto");
    EXPECT_EQ(wh::normalize_child_gender(""), "auto");
    EXPECT_EQ(wh::normalize_child_gender(std::optional<QString>()), "auto");
    EXPECT_EQ(wh::normalize_child_gender(wh::Json()), "auto");
    EXPECT_EQ(wh::normalize_child_gender(wh::Json(" Male")), "male");
    EXPECT_EQ(wh::normalize_child_gender(wh::Json(1)), "auto");
}
