// A set clock kept on the host's time, run by run: what one run owes the
// next. At a few Hz a step of host time is worth a fraction of a cycle, and
// a run ends only after the instruction that crosses its budget; both are
// carried to the next run, so that a board clocked at 4 Hz runs 4 cycles a
// second over any span, to within one instruction.
//
// Plain arithmetic; owned by whoever runs the machine (the application's
// main thread, qze-term's loop).
#pragma once

#include <cmath>
#include <cstdint>

#include "QZEKit/ClockRate.h"

namespace qze::kit {

class ClockCarry {
public:
    // The cycles to run for `seconds` more at `rate`, to the nearest whole
    // one: the time's own and what earlier runs left. A new rate starts
    // afresh: what the old one left is cycles of the old clock, under an
    // instruction's, and paid at the new rate they would take another time:
    // from 1 MHz to 2 Hz an overrun of 3 cycles would hold the board 1.5 s.
    uint64_t due(double seconds, ClockRate rate) {
        if (rate != rate_) {
            rate_ = rate;
            hz_ = rate.hz();
            owed_ = 0;
        }
        before_ = owed_;
        owed_ += seconds * hz_;
        const double cycles = std::round(owed_);
        return cycles > 0 ? static_cast<uint64_t>(cycles) : 0;
    }

    // The run of what due() gave took `cycles`. `spent`: it ended because it
    // had run them all. Held, stopped or out of the host's time, it owes and
    // is owed nothing: a debt kept would be paid later in one burst.
    // Gives the cycles the run stands for on the clock, for a measured
    // speed: those it ran, the overrun it leaves to the next run counted
    // there rather than here.
    double ran(uint64_t cycles, bool spent) {
        if (!spent) {
            owed_ = 0;
            return static_cast<double>(cycles);
        }
        owed_ -= static_cast<double>(cycles);
        return static_cast<double>(cycles) + owed_ - before_;
    }

    // The machine runs on no set clock for now (max speed, paused, off).
    void drop() { owed_ = 0; }

    // Cycles due and not yet run; below 0, run ahead of the clock.
    double owed() const { return owed_; }

private:
    ClockRate rate_;
    double hz_ = 0;  // rate_ as a double
    double owed_ = 0;
    double before_ = 0;  // owed_ as the last due() found it
};

}  // namespace qze::kit
