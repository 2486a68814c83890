// Plain memory reached straight through the decoder's page table must leave
// every cycle as the long way makes it: whole machines are run twice, once
// with the table switched off, and their bus traces and states compared.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/session.h"
#include "tests/core/exercise_machines.h"

namespace qze::emu {
namespace {

using test::TempFolder;

// Each run is cut into eight slices of 250,000, two million in all, so that in a traced run the
// rows of one slice are copied out before the next begins.
constexpr int SLICES = 8;
constexpr u64 SLICE = 250'000;

struct Outcome {
    std::vector<std::vector<TraceRow>> slices;
    // Cycles, registers and a digest of the low megabyte.
    std::vector<u64> state;
};

// The cycle count comes first, then the registers of whichever processor the session reports, then
// the memory digest. Each byte is mixed in before a multiplication, so its position counts as well
// as its value. The product wraps, which is well defined for unsigned numbers.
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
    // A gtest ASSERT needs a void function, so the failure is noted by EXPECT above and the empty
    // outcome is returned by hand.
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

// Kept outside the unnamed namespace, which argument-dependent lookup from inside gtest would not
// search. The int conversions print byte fields as numbers instead of characters.
std::ostream& operator<<(std::ostream& out, const TraceRow& r) {
    return out << std::hex << "cycle " << r.cycle << " physical " << r.physical << " cpu " << r.cpu << " data "
               << int{r.data} << " module " << int{r.module} << " flags " << int{r.flags} << std::dec;
}

namespace {

bool same(const TraceRow& a, const TraceRow& b) {
    return a.cycle == b.cycle && a.physical == b.physical && a.cpu == b.cpu && a.data == b.data &&
           a.module == b.module && a.flags == b.flags && a.bank == b.bank;
}

TEST(FastPath, WholeMachinesRunCycleForCycleAsTheLongWay) {
    struct Machine {
        const char* name;
        std::string (*write)(const TempFolder&);
    };
    const Machine machines[] = {{"qz1", test::write_qz1_exercise}, {"qz2", test::write_qz2_exercise}};
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        // The folder holds the description just written, so it must outlive both runs; each
        // machine gets a new one.
        TempFolder dir;
        std::string description = m.write(dir);
        for (bool traced : {true, false}) {
            SCOPED_TRACE(traced ? "traced" : "not traced");
            Outcome slow = run(description, false, traced);
            Outcome fast = run(description, true, traced);
            EXPECT_EQ(fast.state, slow.state);
            // The sizes must agree before the loops index both sides. Untraced runs keep no
            // slices, so for them the state alone is compared.
            ASSERT_EQ(fast.slices.size(), slow.slices.size());
            for (size_t i = 0; i < slow.slices.size(); ++i) {
                const auto& a = slow.slices[i];
                const auto& b = fast.slices[i];
                ASSERT_EQ(b.size(), a.size()) << "slice " << i;
                for (size_t k = 0; k < a.size(); ++k)
                    ASSERT_TRUE(same(a[k], b[k])) << "slice " << i << " row " << k << ": " << a[k] << " against " << b[k];
            }
        }
    }
}

}  // namespace
}  // namespace qze::emu
