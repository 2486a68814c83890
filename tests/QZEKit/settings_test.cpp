/*
 * Checks that a key in MemorySettings holds one value at a time: storing a string map replaces the
 * bool, and remove() clears it.
 */
#include "QZEKit/Settings.h"

#include <gtest/gtest.h>

namespace qze::kit {

TEST(MemorySettingsTest, AKeyHoldsOneKindOfValue) {
    MemorySettings s;
    EXPECT_FALSE(s.contains("k"));
    s.setBool("k", true);
    EXPECT_EQ(s.boolValue("k"), true);
    s.setStringMap("k", {{"a", "b"}});
    EXPECT_FALSE(s.boolValue("k"));
    EXPECT_EQ(s.stringMap("k")->at("a"), "b");
    s.remove("k");
    EXPECT_FALSE(s.contains("k"));
}

}  // namespace qze::kit
