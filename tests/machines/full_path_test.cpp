// The machine at rest takes shortcuts: a waiting processor passes its idle
// cycles at once and the video devices wake the machine only for an
// interrupt and a frame's end. None of it may show to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "system/qze.h"

namespace {

const std::string QZ1 = std::string(QZE_BUILD_DIR) + "/machines/1.0/";
const std::string QZ2 = std::string(QZE_BUILD_DIR) + "/machines/0.12/";

constexpr uint32_t SW1 = 0x02;  // the kits' quiet start: no splash, no boot sound
constexpr uint64_t KIT_HZ = 8'181'818;

// The three beam registers (line low, line high, status) as the host peeks them.
using BeamPeek = std::function<uint8_t(QzeHandle*, uint32_t)>;
const BeamPeek qz1_beam = [](QzeHandle* h, uint32_t i) { return qze_peek_io(h, static_cast<uint16_t>(0x506 + i)); };
const BeamPeek qz2_beam = [](QzeHandle* h, uint32_t i) { return qze_peek_long(h, 0xF8A006 + i); };

// ---- what the host peeks ----

// At the kits' prompts, with the processor resting, the beam registers peeked
// a few thousand cycles apart show the line the beam has reached, as a
// program reading them would: as many lines on as the dots since the first
// look, and the vertical blank from line 480.
TEST(FullPath, PeekedBeamRegistersFollowTheBeamAtThePrompt) {
    struct Path {
        const char* name;
        BeamPeek peek;
    };
    struct Kit {
        const char* name;
        std::string description, labels;
        std::vector<Path> paths;
    } kits[] = {
        {"QZ-1",
         QZ1 + "backplane.machine",
         QZ1 + "bios.rom.lbl",
         {{"qze_peek_io", qz1_beam},
          {"qze_peek", [](QzeHandle* h, uint32_t i) { return qze_peek(h, static_cast<uint16_t>(0xC506 + i)); }}}},
        {"QZ-2", QZ2 + "qz-2.machine", QZ2 + "qz-2.lbl", {{"qze_peek_long", qz2_beam}}},
    };
    // 25,175,000 dots a second against the master clock's 6,300,000,000 / 22
    // ticks, 35 of them a processor cycle.
    const double dots_per_cycle = 35.0 * 25'175'000.0 * 22.0 / 6'300'000'000.0;
    for (const Kit& k : kits) {
        SCOPED_TRACE(k.name);
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, k.description.c_str(), nullptr, k.labels.c_str())) << qze_error(h);
        qze_set_switch_register(h, SW1);
        ASSERT_TRUE(qze_power_on(h)) << qze_error(h);
        std::string out;
        for (int i = 0; i < 100 && out.find("\n*") == std::string::npos; ++i) {
            qze_run(h, 20'000);
            size_t n = 0;
            const char* text = qze_take_output(h, &n);
            out.append(text, n);
        }
        ASSERT_NE(out.find("\n*"), std::string::npos) << out;
        qze_run(h, KIT_HZ / 30);
        ASSERT_TRUE(qze_is_waiting(h)) << "at rest";

        auto line = [&](const Path& p) { return p.peek(h, 0) | p.peek(h, 1) << 8; };
        const int first = line(k.paths[0]);
        const uint64_t start = qze_cycles(h);
        std::set<int> lines;
        int blanks = 0;
        for (int i = 0; i < 60; ++i) {
            qze_run(h, 2'000 + 150 * static_cast<uint64_t>(i));  // never in step with a line
            const Path& p = k.paths[i % k.paths.size()];
            SCOPED_TRACE(std::string(p.name) + ", look " + std::to_string(i));
            const int at = line(p);
            lines.insert(at);
            const bool blank = p.peek(h, 2) & 0x80;
            blanks += blank;
            EXPECT_EQ(blank, at >= 480) << at;
            const double passed = static_cast<double>(qze_cycles(h) - start) * dots_per_cycle / 800.0;
            const int ahead = (at - first + 525) % 525;
            const int expected = static_cast<int>(std::floor(passed)) % 525;
            EXPECT_TRUE(ahead == expected || ahead == (expected + 1) % 525)
                << "line " << at << ", " << ahead << " on, want " << expected << " or one more";
        }
        EXPECT_GT(lines.size(), 50u) << "a new line at nearly every look";
        EXPECT_GT(blanks, 0);
        EXPECT_LT(blanks, 20) << "the blank is 45 lines of 525";
        qze_destroy(h);
    }
}

}  // namespace
