/*
 * Checks how a dma line in a machine description is parsed and that the resulting controller can
 * take over the bus, by building whole machines from text and reading registers and memory back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/machine.h"
#include "devices/DmaController.h"

namespace qze::emu {
namespace {

std::unique_ptr<Machine> build(const std::string& text, std::string& error) {
    BuildOptions options;
    return Machine::parse(text, "m.machine", options, error);
}

TEST(DmaType, RevisionOption) {
    struct Case {
        const char* text;
        int id;  // 0: refused
        const char* message;
    } cases[] = {
        {"dma 0-7F rev=5", 0, "m.machine:1: dma: rev= wants 3 or 4"},
        {"dma 0-7F rev=04", 0, "m.machine:1: dma: rev= wants 3 or 4"},
        {"dma 0-7F", 0x83, ""},
        {"dma 0-7F rev=4", 0x84, ""},
        {"dma 0-7F rev=4 rev=3", 0x83, ""},
        {"dma 0-7F\ndma 80-FF", 0, "m.machine:2: dma: only one per machine"},
    };
    // A refused row must yield both a null machine and the exact message. Register 127 reports
    // 0x80 plus the revision, so the rows show 3 as the default and the last rev= winning when it
    // is repeated.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto m = build(c.text, error);
        if (!c.id) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(error, c.message);
            continue;
        }
        ASSERT_NE(m, nullptr) << error;
        auto* dma = m->first_device<DmaController>();
        ASSERT_NE(dma, nullptr);
        EXPECT_EQ(dma->peek(127), c.id);
    }
}

TEST(DmaType, BecomesTheBusMaster) {
    std::string error;
    auto m = build("ram 0000-EFFF\ndma F000-F07F", error);
    ASSERT_NE(m, nullptr) << error;
    m->power_on();
    m->write(0x0100, 0x5A);
    // Channel 3: copy one byte from 0100 to 0200 on a software request.
    const u8 setup[][2] = {{0x30, 0x00}, {0x31, 0x01}, {0x38, 0x00}, {0x39, 0x02}, {0x34, 1},
                           {0x35, 0}, {0x36, 0x08}, {0x7E, 0x01}, {0x37, 0x03}};
    // Source, destination and count are in place before the last write, to 0x37. The read that
    // follows goes over the bus, and the copy must be finished when it returns.
    for (const auto& [reg, value] : setup) m->write(static_cast<u16>(0xF000 + reg), value);
    m->read(0x0000);
    EXPECT_EQ(m->peek(0x0200), 0x5A);
    EXPECT_GT(m->stolen_cycles(), 0u);
}

}  // namespace
}  // namespace qze::emu
