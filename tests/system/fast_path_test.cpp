// Plain memory reached straight through the decoder's page table must leave
// every cycle as the long way makes it: whole machines are run twice, once
// with the table switched off, and their bus traces and states compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cards/DpVideo.h"
#include "cards/VideoCard.h"
#include "devices/Ds3231.h"
#include "system/session.h"
#include "tests/support/built_card.h"
#include "tests/support/disk_fixtures.h"
#include "tests/system/exercise_machines.h"

namespace qze::emu {
namespace {

using test::TempFolder;

constexpr int SLICES = 8;
constexpr u64 SLICE = 250'000;

struct Outcome {
    std::vector<std::vector<TraceRow>> slices;
    // Cycles, registers and a digest of the low megabyte.
    std::vector<u64> state;
};

std::vector<u64> state_of(Session& s) {
    std::vector<u64> out{s.cycles()};
    if (const auto* c = s.cpu6502()) out.insert(out.end(), {c->PC, c->A, c->X, c->Y, c->S, c->P});
    if (const auto* c = s.cpu65816())
        out.insert(out.end(), {c->PC, c->C, c->X, c->Y, c->S, c->P, c->PBR, c->DBR});
    u64 digest = 1469598103934665603ull;
    for (u32 a = 0; a < 0x100000; ++a) digest = (digest ^ s.machine().peek_physical(a)) * 1099511628211ull;
    out.push_back(digest);
    return out;
}

Outcome run(const std::string& description, bool fast, bool traced) {
    Session::Options options;
    options.description = description;
    std::string error;
    auto s = Session::open(options, error);
    EXPECT_TRUE(s) << error;
    Outcome r;
    if (!s) return r;
    s->machine().set_fast_path(fast);
    for (int i = 0; i < SLICES; ++i) {
        if (traced) {
            EXPECT_TRUE(s->set_trace(true, 1 << 19, error)) << error;
        }
        s->run(SLICE);
        if (!traced) continue;
        std::vector<TraceRow> rows(s->recorder_rows());
        s->copy_trace(rows.data(), rows.size());
        r.slices.push_back(std::move(rows));
    }
    r.state = state_of(*s);
    return r;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TraceRow& r) {
    return out << std::hex << "cycle " << r.cycle << " physical " << r.physical << " cpu " << r.cpu << " data "
               << int{r.data} << " module " << int{r.module} << " flags " << int{r.flags} << std::dec;
}

namespace {

bool same(const TraceRow& a, const TraceRow& b) {
    return a.cycle == b.cycle && a.physical == b.physical && a.cpu == b.cpu && a.data == b.data &&
           a.module == b.module && a.flags == b.flags && a.bank == b.bank;
}

void expect_same_slices(const std::vector<std::vector<TraceRow>>& fast,
                        const std::vector<std::vector<TraceRow>>& slow) {
    ASSERT_EQ(fast.size(), slow.size());
    for (size_t i = 0; i < slow.size(); ++i) {
        const auto& a = slow[i];
        const auto& b = fast[i];
        ASSERT_EQ(b.size(), a.size()) << "slice " << i;
        for (size_t k = 0; k < a.size(); ++k)
            ASSERT_TRUE(same(a[k], b[k])) << "slice " << i << " row " << k << ": " << a[k] << " against " << b[k];
    }
}

TEST(FastPath, WholeMachinesRunCycleForCycleAsTheLongWay) {
    struct Machine {
        const char* name;
        std::string (*write)(const TempFolder&);
    };
    const Machine machines[] = {
        {"qz1", test::write_qz1_exercise}, {"qz2", test::write_qz2_exercise}, {"doze", test::write_doze}};
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        TempFolder dir;
        std::string description = m.write(dir);
        for (bool traced : {true, false}) {
            SCOPED_TRACE(traced ? "traced" : "not traced");
            Outcome slow = run(description, false, traced);
            Outcome fast = run(description, true, traced);
            EXPECT_EQ(fast.state, slow.state);
            expect_same_slices(fast.slices, slow.slices);
        }
    }
}

// The machine opened, plain memory reached straight or the long way.
std::unique_ptr<Session> opened(const std::string& description, bool fast) {
    Session::Options options;
    options.description = description;
    std::string error;
    auto s = Session::open(options, error);
    EXPECT_TRUE(s) << error;
    if (s) s->machine().set_fast_path(fast);
    return s;
}

// A front panel that starts watching between two runs starts from the
// latest cycle the processor made, which plain memory made without its
// record: halted at once, its lamps show that cycle as the long way does.
TEST(FastPath, APanelThatStartsWatchingShowsTheLatestCycleAsTheLongWay) {
    struct Machine {
        const char* name;
        std::string (*write)(const TempFolder&);
    };
    const Machine machines[] = {{"qz1", test::write_qz1_exercise}, {"qz2", test::write_qz2_exercise}};
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        TempFolder dir;
        const std::string description = m.write(dir);
        std::vector<std::vector<float>> shown[2];
        for (bool fast : {false, true}) {
            auto s = opened(description, fast);
            ASSERT_TRUE(s);
            for (u64 cycles : {100'000u, 3u, 17u, 1u}) {
                s->set_panel_switches(false, false);
                s->set_lamp_sampling(false);
                s->run(cycles);
                s->set_lamp_sampling(true);
                s->set_panel_switches(true, false);
                EXPECT_EQ(s->run(1).reason, Session::HALTED);
                const ConsoleLamps lamps = s->panel_lamps();
                shown[fast].emplace_back(std::begin(lamps.lamps), std::end(lamps.lamps));
                shown[fast].back().insert(shown[fast].back().end(), std::begin(lamps.wide), std::end(lamps.wide));
            }
        }
        EXPECT_EQ(shown[true], shown[false]);
    }
}

// The built kits as the application runs them: a cold start with the
// splash and the boot sound, then commands typed at the prompt (QZDOS's from
// the built card on the QZ-2), some typed ahead of a listing. Off, the
// decoder also asks every device for the interrupt line after every
// instruction and a waiting processor idles cycle by cycle; the picture and
// the sound must come out the same as well. Untraced, the waits pass at once.
struct Kit {
    const char* folder;  // below the build's machines/
    const char* description;
    const char* card;  // an SD image in the folder, or null
    std::vector<std::string> typed;  // before each slice
    const char* shown;               // in the output by the end
};

const Kit QZ1{"1.0", "backplane.machine", nullptr,
              {"", "", "", "0.3FF\rC806\r", "", "300: A9 42 8D 10 03 60 300R 310\r", "", ""}, "0310: 42\r\n"};
const std::string QZ2_CARD = qze::emu::test::built_card_name();
const Kit QZ2{"0.12", "qz-2.machine", QZ2_CARD.c_str(),
              {"", "", "", "", "", "", "", "DIR\r", "", "HELLO\r", ""}, "Hello from HELLO.PRG"};

struct KitOutcome {
    std::vector<std::vector<TraceRow>> slices;
    std::vector<u64> state;
    std::vector<float> samples;
    std::vector<u64> frames;  // a digest of the shown picture after each slice
    std::string output;
    bool rests = false;  // waiting for an interrupt at the end
};

KitOutcome run_kit(const Kit& k, bool fast, bool traced) {
    const std::string kit = std::string(QZE_BUILD_DIR) + "/machines/" + k.folder + "/";
    Session::Options options;
    options.description = kit + k.description;
    options.entropy = [] { return u8{0x5A}; };
    std::string error;
    auto s = Session::open(options, error);
    KitOutcome r;
    EXPECT_TRUE(s) << error;
    if (!s) return r;
    s->machine().set_fast_path(fast);
    s->set_rtc(CivilTime{2024, 5, 6, 7, 8, 9, 2}, 0);
    s->set_sample_rate(48'000);
    if (k.card) {
        EXPECT_TRUE(s->insert_sd(test::read_bytes(kit + k.card), "card.img", error)) << error;
    }
    std::vector<float> samples(2 * 4'096);
    for (const std::string& text : k.typed) {
        s->type_text(text);
        if (traced) {
            EXPECT_TRUE(s->set_trace(true, 1 << 20, error)) << error;
        }
        s->run(700'000);
        if (traced) {
            std::vector<TraceRow> rows(s->recorder_rows());
            s->copy_trace(rows.data(), rows.size());
            r.slices.push_back(std::move(rows));
        }
        for (size_t n; (n = s->take_samples(samples.data(), samples.size() / 2)) != 0;)
            r.samples.insert(r.samples.end(), samples.begin(), samples.begin() + 2 * static_cast<long>(n));
        const Pixel* frame = s->video_module() ? s->video_module()->frame() : s->video_card()->frame();
        u64 digest = 1469598103934665603ull;
        for (u32 i = 0; i < FRAME_PIXELS; ++i) digest = (digest ^ frame[i]) * 1099511628211ull;
        r.frames.push_back(digest);
        r.output += s->take_output();
    }
    r.state = state_of(*s);
    r.rests = s->cpu6502() ? s->cpu6502()->run_state == Cpu6502::WAITING
                           : s->cpu65816()->run_state == Cpu65816::WAITING;
    return r;
}

TEST(FastPath, TheBuiltKitsRunCycleForCycleAsTheLongWay) {
    for (const Kit* k : {&QZ1, &QZ2}) {
        SCOPED_TRACE(k->description);
        KitOutcome slow = run_kit(*k, false, true);
        KitOutcome fast = run_kit(*k, true, true);
        KitOutcome untraced = run_kit(*k, true, false);
        EXPECT_NE(slow.output.find(k->shown), std::string::npos) << slow.output;
        EXPECT_TRUE(std::any_of(slow.samples.begin(), slow.samples.end(), [](float v) { return v != 0; }))
            << "the boot sound is heard";
        EXPECT_TRUE(slow.rests) << "at its prompt the firmware waits for a key in WAI";
        for (const KitOutcome* o : {&fast, &untraced}) {
            SCOPED_TRACE(o == &fast ? "traced" : "untraced");
            EXPECT_EQ(o->output, slow.output);
            EXPECT_EQ(o->state, slow.state);
            EXPECT_EQ(o->frames, slow.frames);
            EXPECT_TRUE(o->samples == slow.samples) << "the sound differs";
        }
        expect_same_slices(fast.slices, slow.slices);
    }
}

// Sampled, the lamps are summed as plain memory is reached, out of sight of
// any observer: readings taken after runs long and short (one instruction,
// a slow clock's few cycles, none, when the last cycle holds) must show
// what the long way shows, traced or not, with DMA, wait states in every
// space and the 65816's banks.
TEST(FastPath, TheLampsShowWhatTheLongWayShows) {
    struct Machine {
        const char* name;
        std::string (*write)(const TempFolder&);
    };
    const Machine machines[] = {
        {"qz1", test::write_qz1_exercise},
        {"qz2", test::write_qz2_exercise},
        {"doze", test::write_doze},
        {"qz2 with waits",
         [](const TempFolder& dir) {
             return dir.write("waits.machine", "cpu w65c816s\n"
                                               "northbridge qz2 rng_chip=none\n"
                                               "ram 000000-0FFFFF wait=1\n"
                                               "ram F00000-F0FFFF wait=2\n"
                                               "rom 000000-00FFFF space=rom wait=3 " QZE_ASM_DIR
                                               "/tests/system/asm/qz2_exercise.bin\n"
                                               "pia6821 0010-0013 space=io name=terminal\n"
                                               "via6522 3000-300F space=io irq wait=1\n"
                                               "console 7000-707F space=io rev=2\n"
                                               "dma 8000-807F space=io rev=4\n");
         }},
    };
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        TempFolder dir;
        const std::string description = m.write(dir);
        std::vector<std::vector<float>> shown[3];
        for (int way = 0; way < 3; ++way) {
            const bool traced = way == 2;
            auto s = opened(description, way != 0);
            ASSERT_TRUE(s);
            std::string error;
            if (traced) {
                ASSERT_TRUE(s->set_trace(true, 1 << 16, error)) << error;
            }
            s->set_lamp_sampling(true);
            for (u64 cycles : {1u, 3u, 0u, 17u, 1'000u, 60'000u, 250'000u, 2u, 0u, 100'000u}) {
                s->run(cycles);
                const ConsoleLamps l = s->panel_lamps();
                shown[way].emplace_back(std::begin(l.lamps), std::end(l.lamps));
                shown[way].back().insert(shown[way].back().end(), std::begin(l.wide), std::end(l.wide));
                shown[way].back().push_back(static_cast<float>(l.sampled));
            }
        }
        EXPECT_EQ(shown[1], shown[0]) << "untraced";
        EXPECT_EQ(shown[2], shown[0]) << "traced";
    }
}

}  // namespace
}  // namespace qze::emu
