// A QZ-2 machine whose only sound is the sound module: the session hears its
// engine and loads tunes into its firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/qze.h"
#include "tests/cards/sid_files.h"
#include "tests/support/temp_folder.h"
#include "tests/system/loudest.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

struct ModuleMachine {
    TempFolder dir;
    QzeHandle* h = qze_create();
    // The program is a single jmp $E000 to itself: the processor only has to keep running, since
    // the module makes the sound.
    ModuleMachine() {
        // The boot overlay shows the CPU card's flash in bank 0: jmp $E000 there.
        std::vector<u8> flash(0x80000, 0xFF);
        // Only the first 64 KB, the part seen as bank 0, is filled with nops; the rest stays 0xFF
        // like erased flash. Offsets here equal bank 0 addresses, so the reset vector is at
        // 0xFFFC.
        std::fill(flash.begin(), flash.begin() + 0x10000, 0xEA);
        const u8 loop[] = {0x4C, 0x00, 0xE0};
        std::copy(std::begin(loop), std::end(loop), flash.begin() + 0xE000);
        flash[0xFFFC] = 0x00;
        flash[0xFFFD] = 0xE0;
        dir.write("cpu_card.bin", flash);
        // There is no sound line, so any sample heard must come from dpsound.
        const std::string description = dir.write("qz2.machine",
                                                  "cpu w65c816s\n"
                                                  "northbridge qz2\n"
                                                  "ram 000000-0FFFFF\n"
                                                  "rom 000000-07FFFF space=rom cpu_card.bin\n"
                                                  "serial 1000-107F space=io\n"
                                                  "dpsound 5000-5FFF space=io\n");
        EXPECT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
        qze_set_sample_rate(h, 48'000);
    }
    ~ModuleMachine() { qze_destroy(h); }

    float loudest(int steps) { return test::loudest(h, 400'000, steps); }
};

TEST(QzeDpSound, TheSessionHearsTheModule) {
    ModuleMachine m;
    // Measured before the tune is loaded; otherwise the level found below could not be credited to
    // it.
    EXPECT_EQ(m.loudest(3), 0.0f) << "a module with nothing to play is silent";

    const test::SidFile file = test::pulse_tune();
    const std::vector<u8> tune = file.bytes();
    ASSERT_TRUE(qze_load_tune(m.h, tune.data(), tune.size(), 0)) << qze_error(m.h);
    EXPECT_TRUE(qze_tune_running(m.h));
    // A threshold well above zero, so that a faint residue does not pass for a tune.
    EXPECT_GT(m.loudest(6), 0.05f);
}

}  // namespace
