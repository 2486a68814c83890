#include "QZEKit/SerialPacing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qze::kit {

TEST(SerialPacingTest, ComesBackAsSavedAndTakesOnlyDelaysItCanUse) {
    MemorySettings empty;
    EXPECT_EQ(SerialPacing::load(empty), (SerialPacing{true, 0, 0})) << "paced, no delays, until the user says";

    MemorySettings s;
    SerialPacing{false, 5, 10'000}.save(s);
    EXPECT_EQ(SerialPacing::load(s), (SerialPacing{false, 5, 10'000}));

    // A file edited by hand: a value that is no delay of 0 to 10,000 ms
    // leaves that delay at 0 and the other as it is.
    struct Case {
        std::optional<std::string> stored;
        uint32_t loaded;
    };
    const Case cases[] = {
        {"0", 0}, {"9999", 9'999}, {"10000", 10'000}, {"10001", 0}, {"-1", 0},
        {"5 ms", 0}, {"", 0}, {"99999999999999999999", 0}, {std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        MemorySettings file;
        file.setString("serialPacing.lineDelay", "25");
        if (c.stored) file.setString("serialPacing.charDelay", *c.stored);
        EXPECT_EQ(SerialPacing::load(file), (SerialPacing{true, c.loaded, 25}));
    }
}

}  // namespace qze::kit
