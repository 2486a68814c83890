// The machine at rest takes shortcuts: a waiting processor passes its idle
// cycles at once, the console is pumped only when it has something to hand
// on, and the video devices wake the machine only for an interrupt and a
// frame's end. None of it may show: the same inputs at the same cycles give
// the same frames, output, samples and beam registers as the full path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "devices/Apple1.h"
#include "system/qze.h"
#include "system/qze_handle.h"
#include "tests/support/kit_test.h"
#include "tests/support/temp_folder.h"
#include "tests/system/session_machine.h"

namespace {

using qze::emu::test::TempFolder;

const std::string QZ1 = std::string(QZE_BUILD_DIR) + "/machines/1.0/";
const std::string QZ2 = std::string(QZE_BUILD_DIR) + "/machines/0.12/";

constexpr uint32_t SW1 = 0x02;  // the kits' quiet start: no splash, no boot sound
constexpr uint64_t KIT_HZ = 8'181'818;
constexpr uint32_t AUDIO_HZ = 48'000;

// The three beam registers (line low, line high, status) as the host peeks them.
using BeamPeek = std::function<uint8_t(QzeHandle*, uint32_t)>;
const BeamPeek qz1_beam = [](QzeHandle* h, uint32_t i) { return qze_peek_io(h, static_cast<uint16_t>(0x506 + i)); };
const BeamPeek qz2_beam = [](QzeHandle* h, uint32_t i) { return qze_peek_long(h, 0xF8A006 + i); };

// ---- the full path as the reference ----

struct Step {
    int slices;                          // run this many slices after the action
    std::function<void(QzeHandle*)> act;  // host input, the same in both runs
};

struct Board {
    const char* name;
    std::string description, rom, labels;
    uint64_t slice;  // under half a frame, so that no frame passes unseen
    BeamPeek beam;   // none without a video device
    std::vector<Step> steps;
    // What the reference must show, so that the runs did something: output,
    // colours in its last frame, samples above a whisper.
    const char* shown;
    size_t colours;
    bool sound;
    bool rests = true;  // its processor waits in WAI
};

// A session as qze_open makes one, less the system's entropy (the random
// pool must not tell the twins apart), on the full path or not.
struct Twin {
    QzeHandle* h = qze_create();

    Twin(const Board& b, bool full) {
        qze::emu::Session::Options o;
        o.description = b.description;
        o.rom = b.rom;
        o.labels = b.labels;
        h->session = qze::emu::Session::open(o, h->error);
        EXPECT_TRUE(h->session) << h->error;
        if (h->session) h->session->set_full_path(full);
        qze_set_sample_rate(h, AUDIO_HZ);
    }
    ~Twin() { qze_destroy(h); }
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
};

struct Slice {
    uint64_t cycles = 0;
    std::string output;
    std::vector<float> samples;
    std::vector<uint8_t> beam;
    uint64_t frames = 0;
    uint64_t registers = 0;
    qze_regs816 wide{};
};

Slice run_slice(Twin& t, const Board& b) {
    Slice s;
    qze_run(t.h, b.slice);
    s.cycles = qze_cycles(t.h);
    size_t n = 0;
    const char* text = qze_take_output(t.h, &n);
    s.output.assign(text, n);
    s.samples.resize(2 * AUDIO_HZ);
    s.samples.resize(2 * qze_take_samples(t.h, s.samples.data(), AUDIO_HZ));
    if (b.beam)
        for (uint32_t i = 0; i < 3; ++i) s.beam.push_back(b.beam(t.h, i));
    s.frames = qze_frame_count(t.h);
    s.registers = qze_get_regs(t.h);
    s.wide = qze_get_regs816(t.h);
    return s;
}

// The first difference between the twins after a slice, or none. A frame
// completed since `compared` has its pixels compared.
std::string difference(const Twin& fast, const Twin& full, const Slice& a, const Slice& b, uint64_t& compared) {
    if (a.cycles != b.cycles) return "cycles " + std::to_string(a.cycles) + " against " + std::to_string(b.cycles);
    if (a.registers != b.registers || std::memcmp(&a.wide, &b.wide, sizeof a.wide) != 0) return "registers";
    if (a.output != b.output) return "output \"" + a.output + "\" against \"" + b.output + "\"";
    if (a.samples != b.samples) return "samples";
    if (a.beam != b.beam)
        return "beam line " + std::to_string(a.beam[0] | a.beam[1] << 8) + " against " +
               std::to_string(b.beam[0] | b.beam[1] << 8);
    if (a.frames != b.frames) return "frame count";
    if (a.frames != compared) {
        compared = a.frames;
        if (std::memcmp(qze_frame_pixels(fast.h), qze_frame_pixels(full.h), 640 * 480 * 4) != 0)
            return "pixels of frame " + std::to_string(a.frames);
    }
    return "";
}

std::function<void(QzeHandle*)> type(const std::string& text) {
    return [text](QzeHandle* h) { qze_type_text(h, text.data(), text.size()); };
}

std::function<void(QzeHandle*)> cold_start(uint32_t switches) {
    return [switches](QzeHandle* h) {
        qze_set_rtc(h, qze::test::local_ms(2024, 5, 6, 7, 8, 9));
        qze_set_switch_register(h, switches);
        EXPECT_TRUE(qze_power_on(h)) << qze_error(h);
    };
}

const std::function<void(QzeHandle*)> nothing = [](QzeHandle*) {};
const std::function<void(QzeHandle*)> reset = [](QzeHandle* h) { qze_reset(h); };
// Return on the USB keyboard: an empty line, and the prompt again.
const std::function<void(QzeHandle*)> usb_return = [](QzeHandle* h) {
    qze_usb_key(h, 40, true);
    qze_usb_key(h, 40, false);
};

// A kit: a cold start with the splash and the boot sound, a listing typed at
// the prompt on the terminal, Return on the USB keyboard, a rest at the
// prompt, START and its warm start.
std::vector<Step> kit_steps() {
    return {{30, cold_start(0)}, {50, type("0.3FF\r")}, {10, usb_return}, {30, nothing}, {30, reset}};
}

// Runs the board both ways, slice by slice, up to the first difference.
void compare_twins(const Board& b) {
    Twin fast(b, false), full(b, true);
    ASSERT_TRUE(fast.h->session && full.h->session);
    std::string shown;
    size_t loud = 0;
    int slice = 0;
    uint64_t compared = 0;
    for (const Step& step : b.steps) {
        step.act(fast.h);
        step.act(full.h);
        for (int i = 0; i < step.slices; ++i, ++slice) {
            const Slice a = run_slice(fast, b), c = run_slice(full, b);
            shown += c.output;
            for (float v : c.samples) loud += std::abs(v) > 0.05f;
            const std::string d = difference(fast, full, a, c, compared);
            ASSERT_EQ(d, "") << "slice " << slice;
        }
    }
    EXPECT_NE(shown.find(b.shown), std::string::npos) << shown;
    EXPECT_EQ(loud > 1000, b.sound) << loud;
    // The reference took the long path, and the fast twin the shortcuts it is
    // compared for.
    const qze::emu::Session::Shortcuts fast_took = fast.h->session->shortcuts(),
                                       full_took = full.h->session->shortcuts();
    EXPECT_EQ(full_took.wai_cycles, 0u) << "the reference steps every idle cycle";
    EXPECT_EQ(full_took.late_wakes, 0u) << "the reference wakes at every line event";
    EXPECT_EQ(fast_took.wai_cycles > 0, b.rests) << fast_took.wai_cycles;
    EXPECT_EQ(fast_took.late_wakes > 0, b.beam != nullptr) << fast_took.late_wakes;
    if (b.colours) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(qze_frame_pixels(full.h));
        EXPECT_GE(std::set<uint32_t>(pixels, pixels + 640 * 480).size(), b.colours);
    }
}

TEST(FullPath, EveryShortcutAtRestIsInvisible) {
    TempFolder dir;
    const Board boards[] = {
        {"QZ-1", QZ1 + "backplane.machine", "", QZ1 + "bios.rom.lbl", KIT_HZ / 120, qz1_beam, kit_steps(),
         "03F0: ", 2, true},
        {"QZ-2", QZ2 + "qz-2.machine", "", QZ2 + "qz-2.lbl", KIT_HZ / 120, qz2_beam, kit_steps(), "0003F0: ", 2,
         true},
        {"Apple-1", dir.write("apple1.machine", qze::emu::apple1::builtin_description()),
         std::string(QZE_ASM_DIR) + "/machines/apple1/monitor.bin", "", 20'000, nullptr,
         {{10, nothing}, {40, type("0300: A9 42 85 10\r0300.03FF\r")}, {10, reset}}, "03F8: ", 0, false, false},
        {"WAI and a PIA terminal", qze::emu::test::write_wai_terminal_machine(dir), "", "", 20'000, nullptr,
         {{10, nothing}, {10, type("keys nobody reads")}, {10, reset}}, "*****", 0, false},
        {"a line interrupt that changes the palette", qze::emu::test::write_palette_machine(dir), "", "", 8'000,
         [](QzeHandle* h, uint32_t i) { return qze_peek(h, static_cast<uint16_t>(0xC006 + i)); },
         {{40, nothing}, {20, reset}}, "", 5, false},
    };
    for (const Board& b : boards) {
        SCOPED_TRACE(b.name);
        compare_twins(b);
    }
}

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
