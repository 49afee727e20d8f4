#include "utils/config_cache.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A configuration is loaded once and kept; one that could not be loaded is tried again.
TEST(ConfigCache, KeepsALoadedValueAndRetriesAnAbsentOne) {
    wh::ConfigCache<int> cache;
    int loads = 0;
    std::optional<int> next;  // what the next load gives
    auto load = [&] {
        ++loads;
        return next;
    };
    EXPECT_EQ(cache.get_or_load(load), std::nullopt);
    next = 7;
    EXPECT_EQ(cache.get_or_load(load), 7);
    next = 8;
    EXPECT_EQ(cache.get_or_load(load), 7);
    EXPECT_EQ(loads, 2);
    cache.reset();
    EXPECT_EQ(cache.get_or_load(load), 8);
    EXPECT_EQ(loads, 3);
}

}  // namespace
