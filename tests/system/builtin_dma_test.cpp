#include <gtest/gtest.h>

#include <string>

#include "core/machine.h"
#include "devices/BackplaneBridge.h"
#include "devices/DmaController.h"
#include "devices/Qz2Bridge.h"
#include "system/builtin_devices.h"

namespace qze::emu {
namespace {

std::unique_ptr<Machine> build(const std::string& text, std::string& error) {
    BuildOptions options;
    return Machine::parse(text, "m.machine", options, error, builtin_registry());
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
    for (const auto& [reg, value] : setup) m->write(static_cast<u16>(0xF000 + reg), value);
    m->read(0x0000);
    EXPECT_EQ(m->peek(0x0200), 0x5A);
    EXPECT_GT(m->stolen_cycles(), 0u);
}

// Channel 7 serves the north bridge's millisecond mirror in a machine built
// from a description: the bridge maps its register block as module 13
// without a DMA request line, and the controller still finds it there.
TEST(DmaType, ChannelSevenMirrorsTheBridgesMilliseconds) {
    struct Case {
        const char* text;
        u16 bridge;  // processor address of the register block
        u16 dma;     // and of the DMA controller
        u32 read;    // an address of RAM to read while time passes
    } cases[] = {
        {"cpu w65c02s\nnorthbridge backplane\nram 000000-0FFFFF\ndma 700-77F space=io", 0xC680, 0xC700,
         0x0000},
        {"cpu w65c816s\nnorthbridge qz2\nram 000000-0FFFFF\ndma 8000-8FFF space=io rev=4", 0, 0, 0x010000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto m = build(c.text, error);
        ASSERT_NE(m, nullptr) << error;
        m->power_on();
        // The QZ-2's I/O page is at F80000; its register block at D000, the DMA at 8000.
        auto put = [&](u32 io, u32 reg, u8 value) {
            if (c.bridge)
                m->write(static_cast<u16>(io + reg), value);
            else
                m->write_long(0xF80000 + io + reg, value);
        };
        const u32 bridge = c.bridge ? c.bridge : 0xD000;
        const u32 dma = c.dma ? c.dma : 0x8000;
        put(bridge, 47, 0x80);  // MIRCTL: MIRE
        // Channel 7: four bytes to 000600, single transfers, auto-reload, from module 13.
        const u8 setup[][2] = {{0x70, 0x00}, {0x71, 0x06}, {0x72, 0x00}, {0x74, 4},    {0x75, 0},
                               {0x76, 0x40}, {0x7C, 13},   {0x7E, 0x71}, {0x77, 0x01}};
        for (const auto& [reg, value] : setup) put(dma, reg, value);
        auto* backplane = m->first_device<BackplaneBridge>();
        if (!backplane) backplane = &m->first_device<Qz2Bridge>()->backplane();
        for (int i = 0; i < 40'000; ++i) {
            m->read_long(c.read);
            m->service();
        }
        u32 mirrored = m->peek_physical(0x600) | m->peek_physical(0x601) << 8 | m->peek_physical(0x602) << 16 |
                       u32{m->peek_physical(0x603)} << 24;
        EXPECT_GE(backplane->ms_counter(), 3u);
        EXPECT_GE(mirrored + 1, backplane->ms_counter()) << "the counter reaches memory every millisecond";
        EXPECT_LE(mirrored, backplane->ms_counter());
        EXPECT_GT(mirrored, 0u);
    }
}

}  // namespace
}  // namespace qze::emu
